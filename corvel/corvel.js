// The services kit's dialogs: About with the update flow, Feedback with the
// user's threads and replies, notification cards for the maker's answers,
// announcement banners and a tools list. The script builds its own elements,
// talks to the host only through the kit's endpoints and the `external:` and
// `update-install:` messages, and publishes one global object, `Corvel`.
// Everything that comes from the host or the maker's servers is put on the
// page as text.
;(function () {
  'use strict'

  if (window.Corvel) return

  // ---- Texts ---------------------------------------------------------------

  // key: [Chinese, English]
  const TEXTS = {
    'common.close': ['关闭', 'Close'],
    'common.cancel': ['取消', 'Cancel'],
    'common.operationFailed': ['操作失败: {msg}', 'Operation failed: {msg}'],

    'about.usage': ['已使用 {count} 次', 'Opened {count} times'],
    'about.website': ['官网', 'Website'],
    'about.changelog': ['更新日志', 'Changelog'],
    'about.deviceId': ['设备编号：{id}', 'Device ID: {id}'],
    'about.copyDeviceId': ['点击复制设备编号', 'Click to copy device ID'],
    'about.deviceIdCopied': ['设备编号已复制', 'Device ID copied'],

    'update.checking': ['正在检查…', 'Checking…'],
    'update.checkFailed': ['检查失败', 'Check failed'],
    'update.upToDate': ['当前已是最新版本', "You're on the latest version"],
    'update.available': ['有新版本可用 v{version}', 'New version v{version} available'],
    'update.downloading': ['正在下载新版本 {percent}%（{received}/{total} MB）…', 'Downloading {percent}% ({received}/{total} MB)…'],
    'update.installNow': ['立即安装', 'Install now'],
    'update.installing': ['正在安装，请稍候…', 'Installing…'],
    'update.installHint': ['安装时 {app} 将自动退出并重启', '{app} will quit and restart automatically'],
    'update.downloadFailed': ['下载失败：{msg}', 'Download failed: {msg}'],
    'update.retryDownload': ['重新检查并重试', 'Recheck and retry'],
    'update.manualDownload': ['手动下载', 'Download manually'],

    'feedback.type.feature': ['功能建议', 'Feature suggestion'],
    'feedback.type.bug': ['Bug 反馈', 'Bug report'],
    'feedback.contentPlaceholder': ['请描述你遇到的问题或想要的功能…（5~2000 字）', "Describe the issue or the feature you'd like… (5–2000 chars)"],
    'feedback.attach': ['添加附件', 'Attach files'],
    'feedback.attachHint': ['最多 3 个：图片 ≤5MB，文件 ≤10MB，共 ≤20MB', 'Up to 3: image ≤5MB, file ≤10MB, total ≤20MB'],
    'feedback.attachTooMany': ['最多添加 3 个附件', 'Up to 3 attachments'],
    'feedback.attachBadType': ['不支持的附件类型（jpg/png/gif/webp/txt/log/md/pdf/zip）', 'Unsupported file type (jpg/png/gif/webp/txt/log/md/pdf/zip)'],
    'feedback.attachTooLarge': ['附件过大（图片 ≤5MB，文件 ≤10MB）', 'Attachment too large (image ≤5MB, file ≤10MB)'],
    'feedback.attachTotalTooLarge': ['附件总大小不能超过 20MB', 'Total attachments must be ≤20MB'],
    'feedback.attachReading': ['附件读取中，请稍候…', 'Reading attachments, please wait…'],
    'feedback.contactPlaceholder': ['联系方式（选填）：邮箱 / 微信 / QQ', 'Contact (optional): email / Discord / X'],
    'feedback.deviceInfo': ['设备信息', 'Device info'],
    'feedback.submit': ['提交反馈', 'Submit'],
    'feedback.submitting': ['提交中…', 'Submitting…'],
    'feedback.myFeedback': ['我的反馈', 'My feedback'],
    'feedback.offline': ['网络不可用，提交失败。可稍后重试，或到反馈中心网页提交。', 'Network unavailable. Try again later or use the web feedback center.'],
    'feedback.openWeb': ['打开反馈中心网页', 'Open feedback website'],
    'feedback.rateLimited': ['提交过于频繁，请稍后再试', 'Too many submissions, please try later'],
    'feedback.duplicate': ['请勿重复提交，稍等片刻再试', 'You already submitted this. Please wait a moment.'],
    'feedback.tooLong': ['内容过长（最多 2000 字符）', 'Content too long (max 2000 chars)'],
    'feedback.tooShort': ['内容太短（至少 5 个字符）', 'Content too short (min 5 chars)'],
    'feedback.submitted': ['已提交，感谢反馈！', 'Submitted. Thank you!'],
    'feedback.approved': ['已公开', 'Published'],
    'feedback.rejected': ['未通过', 'Not approved'],
    'feedback.pending': ['审核中', 'Pending review'],
    'feedback.empty': ['还没有提交过反馈', 'No feedback yet'],
    'feedback.reply': ['站长回复：', 'Reply:'],
    'feedback.me': ['我：', 'Me:'],
    'feedback.followup': ['继续回复', 'Reply'],
    'feedback.followupPlaceholder': ['补充说明或回复站长…（1~2000 字，可带附件）', 'Add details or reply… (1–2000 chars, attachments supported)'],
    'feedback.send': ['发送', 'Send'],
    'feedback.sending': ['发送中…', 'Sending…'],
    'feedback.emptyReply': ['请输入回复内容', 'Please enter your reply'],
    'feedback.notifyTitle': ['站长回复了你的反馈', 'New reply to your feedback'],
    'feedback.notifyMine': ['我的反馈：', 'My feedback:'],
    'feedback.notifyGotIt': ['我知道了', 'Got it'],

    'notice.title': ['公告', 'Announcement'],
    'notice.details': ['查看详情', 'Details'],

    'tools.title': ['工具推荐', 'More tools'],
    'tools.visit': ['访问主页', 'Visit'],
    'tools.empty': ['暂无推荐', 'Nothing here yet'],
    'tools.failed': ['清单加载失败', 'Failed to load'],
    'tools.retry': ['重试', 'Retry']
  }

  let opts = {}
  let langIndex = 0

  function t(key, params) {
    const custom = opts.strings && typeof opts.strings === 'object' ? opts.strings[key] : undefined
    const pair = TEXTS[key]
    let text = typeof custom === 'string' ? custom : pair ? pair[langIndex] || pair[0] : key
    for (const [name, value] of Object.entries(params || {})) text = text.split('{' + name + '}').join(String(value))
    return text.split('{app}').join(String(opts.appName || ''))
  }

  // ---- Small helpers -------------------------------------------------------

  function h(tag, className, text) {
    const node = document.createElement(tag)
    if (className) node.className = className
    if (text !== undefined && text !== null) node.textContent = String(text)
    return node
  }

  function button(className, text, onClick) {
    const node = h('button', className, text)
    node.type = 'button'
    if (onClick) node.addEventListener('click', onClick)
    return node
  }

  function textOf(value) {
    return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value)
  }

  // A web address only when it is http or https (the scheme in any case) and
  // carries no white space or control characters; anything else is not made
  // clickable.
  function safeUrl(url) {
    const text = textOf(url).trim()
    const lower = text.toLowerCase()
    if (!lower.startsWith('http://') && !lower.startsWith('https://')) return ''
    for (const ch of text) {
      const code = ch.charCodeAt(0)
      if (code < 0x20 || code === 0x7f || /\s/.test(ch)) return ''
    }
    return text
  }

  function kitIpc() {
    const ipc = opts.ipc || window.ipc
    return ipc && typeof ipc.postMessage === 'function' ? ipc : null
  }

  function post(message) {
    const ipc = kitIpc()
    if (!ipc) return false
    ipc.postMessage(message)
    return true
  }

  function openExternal(url) {
    const safe = safeUrl(url)
    if (!safe) return
    if (!post('external:' + safe)) window.open(safe, '_blank', 'noopener,noreferrer')
  }

  let toastEl = null
  let toastTimer = 0

  function toast(message) {
    if (!toastEl) {
      toastEl = h('div')
      toastEl.id = 'corvel-toast'
      toastEl.setAttribute('role', 'status')
      document.body.appendChild(toastEl)
    }
    toastEl.textContent = textOf(message)
    toastEl.hidden = false
    clearTimeout(toastTimer)
    toastTimer = setTimeout(() => { toastEl.hidden = true }, 2000)
  }

  const CALL_LIMIT_MS = 15000
  const SEND_LIMIT_MS = 45000

  // One JSON call to the host. A call that gets no answer within `limitMs`
  // is aborted and fails like an unreachable host.
  async function callHost(method, path, body, limitMs = CALL_LIMIT_MS) {
    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), limitMs)
    try {
      const init = { method, signal: controller.signal, cache: 'no-store' }
      if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/json' }
        init.body = JSON.stringify(body)
      }
      const res = await fetch(path, init)
      const answer = await res.json()
      if (!answer || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('answer is not an object')
      return answer
    } finally {
      clearTimeout(timer)
    }
  }

  // Acknowledgements must arrive even when the dialog or the window closes
  // right after, so they outlive the page; their result is not needed.
  function acknowledge(ids) {
    try {
      fetch('/_feedback/ack', {
        method: 'POST',
        keepalive: true,
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(ids)
      }).catch(() => {})
    } catch (error) {
      console.warn('[corvel] acknowledgement not sent:', error)
    }
  }

  function arrayOf(value) {
    return Array.isArray(value) ? value : []
  }

  function objectId(item) {
    return item && typeof item === 'object' && typeof item.id === 'string' && item.id !== '' ? item.id : ''
  }

  // Wheel events over a dialog never reach the page behind it: a scrollable
  // text area or the dialog's scroll area takes them; Ctrl or Alt (zoom) pass.
  function containWheel(mask) {
    mask.addEventListener('wheel', event => {
      if (event.ctrlKey || event.altKey) return
      event.stopPropagation()
      let node = event.target instanceof Element ? event.target : null
      while (node && node !== mask) {
        const style = getComputedStyle(node)
        const scrolls = /(auto|scroll)/.test(style.overflowY) || node.tagName === 'TEXTAREA'
        if (scrolls && node.scrollHeight > node.clientHeight) {
          const down = event.deltaY > 0
          const room = down ? node.scrollTop + node.clientHeight < node.scrollHeight - 1 : node.scrollTop > 0
          if (room) return
        }
        node = node.parentElement
      }
      event.preventDefault()
    }, { passive: false })
  }

  function makeMask(id, cardClass) {
    const mask = h('div', 'corvel-mask corvel-kit')
    mask.id = id
    mask.hidden = true
    const card = h('div', 'corvel-card ' + cardClass)
    card.setAttribute('role', 'dialog')
    mask.appendChild(card)
    containWheel(mask)
    document.body.appendChild(mask)
    return { mask, card }
  }

  function shown(mask) {
    return !!mask && !mask.hidden
  }

  // ---- Update cache ----------------------------------------------------------

  const updateCache = { version: '', url: '', setupUrl: '', sha256: '' }

  // ---- About -----------------------------------------------------------------

  const about = { built: false }
  // Bumped whenever the update area changes hands, so answers of an earlier
  // step (or of a closed dialog) are dropped.
  let updateRun = 0
  let updatePollTimer = 0

  function buildAbout() {
    const { mask, card } = makeMask('corvel-about-modal', 'corvel-about-card')
    about.mask = mask
    mask.addEventListener('click', event => { if (event.target === mask) closeAbout() })

    if (safeUrl(opts.logoUrl) || /^\/(?!\/)/.test(textOf(opts.logoUrl))) {
      const logo = h('img', 'corvel-about-logo')
      logo.alt = ''
      logo.src = textOf(opts.logoUrl)
      card.appendChild(logo)
    }
    const head = h('div', 'corvel-about-head')
    head.appendChild(h('span', 'corvel-about-title', opts.edition || opts.appName || ''))
    const badge = h('span', 'corvel-about-badge', 'v' + textOf(opts.version))
    about.dot = h('span')
    about.dot.id = 'corvel-about-update-dot'
    about.dot.hidden = true
    badge.appendChild(about.dot)
    badge.addEventListener('dblclick', toggleAboutDetails)
    head.appendChild(badge)
    card.appendChild(head)
    if (opts.subtitle) card.appendChild(h('div', 'corvel-sub', opts.subtitle))
    about.usage = h('div', 'corvel-about-detail')
    about.usage.hidden = true
    about.path = h('div', 'corvel-about-detail')
    about.path.hidden = true
    card.appendChild(about.usage)
    card.appendChild(about.path)
    card.appendChild(button('corvel-btn block', t('common.close'), closeAbout))
    about.status = h('div')
    about.status.id = 'corvel-about-update-status'
    about.status.hidden = opts.update === false
    card.appendChild(about.status)

    const links = h('div', 'corvel-about-links')
    for (const [key, url] of [['about.website', opts.homepageUrl], ['about.changelog', opts.changelogUrl]]) {
      const safe = safeUrl(url)
      if (safe) links.appendChild(button('corvel-link', t(key), () => openExternal(safe)))
    }
    if (links.childElementCount) card.appendChild(links)
    card.appendChild(h('hr', 'corvel-about-rule'))
    about.device = h('div', 'corvel-about-device')
    about.device.title = t('about.copyDeviceId')
    about.device.addEventListener('click', copyDeviceId)
    card.appendChild(about.device)
    if (opts.footer) card.appendChild(h('div', 'corvel-about-footer', opts.footer))
    about.built = true
  }

  function toggleAboutDetails() {
    const show = about.usage.hidden
    about.usage.hidden = !show
    about.path.hidden = !show
  }

  async function copyDeviceId() {
    const id = textOf(opts.deviceId)
    if (!id) return
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(id)
      } else {
        const area = h('textarea')
        area.value = id
        area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0'
        document.body.appendChild(area)
        area.select()
        const copied = document.execCommand('copy')
        area.remove()
        if (!copied) throw new Error('copy refused')
      }
      toast(t('about.deviceIdCopied'))
    } catch (error) {
      toast(t('common.operationFailed', { msg: '' }))
    }
  }

  function openAbout() {
    if (!about.built) buildAbout()
    const count = Number(opts.usageCount)
    about.usage.textContent = t('about.usage', { count: Number.isFinite(count) ? count : 0 })
    about.path.textContent = textOf(opts.exePath)
    const id = textOf(opts.deviceId)
    about.device.textContent = id ? t('about.deviceId', { id }) : ''
    about.device.hidden = !id
    about.mask.hidden = false
    if (opts.update !== false) refreshUpdateStatus()
  }

  function closeAbout() {
    if (!about.built) return
    about.mask.hidden = true
    about.usage.hidden = true
    about.path.hidden = true
    stopUpdatePolling()
    updateRun++
  }

  function stopUpdatePolling() {
    clearTimeout(updatePollTimer)
    updatePollTimer = 0
  }

  // Replaces the update area's content; returns the run number the caller
  // checks before acting on a later answer.
  function updateArea(...children) {
    stopUpdatePolling()
    about.status.replaceChildren(...children)
    return ++updateRun
  }

  function updateText(key, params) {
    return updateArea(h('div', 'corvel-sub', t(key, params)))
  }

  async function refreshUpdateStatus() {
    const run = updateArea()
    let state = null
    try {
      state = await callHost('GET', '/_update/status')
    } catch (error) {
      state = null
    }
    if (run !== updateRun) return
    if (state && state.phase === 'downloading') return showProgress(state)
    if (state && state.phase === 'downloaded') return showInstall(textOf(state.path))
    // A failed download offers the new version again (from the cache, or
    // from a fresh check when this page has none).
    checkForUpdate()
  }

  async function checkForUpdate() {
    if (updateCache.version) return showUpdateLink()
    const run = updateText('update.checking')
    let answer = null
    try {
      answer = await callHost('GET', '/_update/check')
    } catch (error) {
      answer = null
    }
    if (run !== updateRun) return
    if (!answer || answer.error) return updateText('update.checkFailed')
    if (answer.has_update === true) {
      takeCheckResult(answer, false)
      return showUpdateLink()
    }
    updateText('update.upToDate')
  }

  function takeCheckResult(answer, keepUrl) {
    updateCache.version = textOf(answer.latest_version)
    const url = textOf(answer.url)
    if (url || !keepUrl) updateCache.url = url
    updateCache.setupUrl = textOf(answer.setup_url)
    updateCache.sha256 = textOf(answer.setup_sha256)
  }

  function showUpdateLink() {
    if (about.dot) about.dot.hidden = false
    const link = button('corvel-link', t('update.available', { version: updateCache.version }) + ' ')
    link.appendChild(h('span', 'corvel-update-arrow', '→'))
    link.addEventListener('click', onUpdateLink)
    const line = h('div', 'corvel-update-line')
    line.appendChild(link)
    updateArea(line)
  }

  function manualDownloadUrl() {
    return safeUrl(updateCache.url) || safeUrl(opts.downloadPageUrl)
  }

  function onUpdateLink() {
    if (opts.isWindows === false || opts.portable) {
      openExternal((opts.portable && safeUrl(opts.downloadPageUrl)) || manualDownloadUrl())
      return
    }
    startDownload()
  }

  async function startDownload() {
    const run = updateText('update.checking')
    let answer = null
    try {
      answer = await callHost('POST', '/_update/download', {
        url: updateCache.setupUrl || '',
        version: updateCache.version || '',
        sha256: updateCache.sha256 || ''
      })
    } catch (error) {
      answer = null
    }
    if (run !== updateRun) return
    if (answer && answer.ok === true) return showProgress({ received: 0, total: 0 })
    showFailure(answer ? textOf(answer.error) : '')
  }

  function megabytes(bytes) {
    const n = Number(bytes) || 0
    return n === 0 ? '0' : (n / 1048576).toFixed(1)
  }

  function showProgress(state) {
    const bar = h('div', 'corvel-progress')
    const fill = h('div', 'corvel-progress-fill')
    bar.appendChild(fill)
    const label = h('div', 'corvel-sub')
    const line = h('div', 'corvel-update-line')
    line.append(bar, label)
    const run = updateArea(line)
    const draw = st => {
      const received = Number(st.received) || 0
      const total = Number(st.total) || 0
      const percent = total > 0 ? Math.floor(received * 100 / total) : 0
      fill.style.width = Math.min(100, percent) + '%'
      label.textContent = t('update.downloading', { percent, received: megabytes(received), total: megabytes(total) })
    }
    draw(state)
    const poll = async () => {
      updatePollTimer = 0
      let st = null
      try {
        st = await callHost('GET', '/_update/status')
      } catch (error) {
        st = null
      }
      if (run !== updateRun) return
      if (!st) {
        updatePollTimer = setTimeout(poll, 300)
        return
      }
      if (st.phase === 'downloading') {
        draw(st)
        updatePollTimer = setTimeout(poll, 300)
      } else if (st.phase === 'downloaded') {
        showInstall(textOf(st.path))
      } else if (st.phase === 'failed') {
        showFailure(textOf(st.error))
      }
    }
    updatePollTimer = setTimeout(poll, 300)
  }

  function showInstall(path) {
    const install = button('corvel-btn primary', t('update.installNow'))
    const hint = h('div', 'corvel-sub', t('update.installHint'))
    install.addEventListener('click', () => {
      install.disabled = true
      hint.textContent = t('update.installing')
      post('update-install:' + path)
      // Still here after 3 s: the host refused, or the elevation was declined.
      setTimeout(() => {
        if (!install.isConnected) return
        install.disabled = false
        install.textContent = t('update.installNow')
        hint.textContent = t('update.installHint')
      }, 3000)
    })
    const line = h('div', 'corvel-update-line')
    line.append(install, hint)
    updateArea(line)
  }

  function showFailure(message) {
    const line = h('div', 'corvel-update-line')
    line.appendChild(h('div', 'corvel-update-error', t('update.downloadFailed', { msg: message })))
    const buttons = h('div', 'corvel-update-buttons')
    buttons.appendChild(button('corvel-btn small', t('update.retryDownload'), recheckThenDownload))
    buttons.appendChild(button('corvel-btn small', t('update.manualDownload'), () => openExternal(manualDownloadUrl())))
    line.appendChild(buttons)
    updateArea(line)
  }

  // A rebuilt installer comes with a new checksum: ask again before retrying.
  async function recheckThenDownload() {
    const run = updateText('update.checking')
    let answer = null
    try {
      answer = await callHost('GET', '/_update/check')
    } catch (error) {
      answer = null
    }
    if (run !== updateRun) return
    if (answer && !answer.error && answer.has_update === true) {
      takeCheckResult(answer, true)
      return startDownload()
    }
    if (answer && !answer.error) return updateText('update.upToDate')
    startDownload()
  }

  // ---- Attachments -----------------------------------------------------------

  const IMAGE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp' }
  const FILE_TYPES = { txt: 'text/plain', log: 'text/plain', md: 'text/markdown', pdf: 'application/pdf', zip: 'application/zip' }
  const MAX_ATTACHMENTS = 3
  const MAX_IMAGE_BYTES = 5242880
  const MAX_FILE_BYTES = 10485760
  const MAX_TOTAL_BYTES = 20971520

  function extensionOf(name) {
    const dot = name.lastIndexOf('.')
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
  }

  // Adds files to `list` one by one under the rules; `report` shows a
  // refusal, `changed` redraws the list (also when a file finished reading).
  function addAttachments(list, files, report, changed) {
    for (const file of files) {
      if (list.length >= MAX_ATTACHMENTS) {
        report(t('feedback.attachTooMany'))
        continue
      }
      const name = textOf(file.name) || 'attachment'
      const ext = extensionOf(name)
      const image = Object.prototype.hasOwnProperty.call(IMAGE_TYPES, ext)
      const known = image || Object.prototype.hasOwnProperty.call(FILE_TYPES, ext)
      if (!known) {
        report(t('feedback.attachBadType'))
        continue
      }
      const size = Number(file.size) || 0
      if (size <= 0 || size > (image ? MAX_IMAGE_BYTES : MAX_FILE_BYTES)) {
        report(t('feedback.attachTooLarge'))
        continue
      }
      if (list.reduce((sum, item) => sum + item.size, 0) + size > MAX_TOTAL_BYTES) {
        report(t('feedback.attachTotalTooLarge'))
        continue
      }
      const mime = textOf(file.type).trim().toLowerCase() || IMAGE_TYPES[ext] || FILE_TYPES[ext] || 'application/octet-stream'
      const entry = { name, mime, size, data: '', dataUrl: '', image, loading: true }
      list.push(entry)
      const reader = new FileReader()
      reader.onload = () => {
        if (!list.includes(entry)) return
        const url = String(reader.result || '')
        entry.data = url.slice(url.indexOf(',') + 1)
        if (image) entry.dataUrl = url
        entry.loading = false
        changed()
      }
      reader.onerror = () => {
        const at = list.indexOf(entry)
        if (at >= 0) list.splice(at, 1)
        changed()
      }
      reader.readAsDataURL(file)
    }
    changed()
  }

  function renderAttachmentList(container, list, changed) {
    const rows = list.map(entry => {
      const row = h('div', 'corvel-attach-item')
      if (entry.image && entry.dataUrl) {
        const thumb = h('img', 'corvel-attach-thumb')
        thumb.alt = ''
        thumb.src = entry.dataUrl
        row.appendChild(thumb)
      } else {
        row.appendChild(h('span', 'corvel-attach-doc', '📄'))
      }
      row.appendChild(h('span', 'corvel-attach-name', entry.name))
      const size = entry.loading ? '（' + t('feedback.attachReading') + '）' : '(' + Math.ceil(entry.size / 1024) + ' KB)'
      row.appendChild(h('span', 'corvel-attach-size', size))
      row.appendChild(button('corvel-link', '✕', () => {
        const at = list.indexOf(entry)
        if (at >= 0) list.splice(at, 1)
        changed()
      }))
      return row
    })
    container.replaceChildren(...rows)
  }

  function attachmentPayload(list) {
    return list.map(entry => ({ name: entry.name, mime: entry.mime, data: entry.data }))
  }

  function attachButton(onFiles) {
    const input = h('input')
    input.type = 'file'
    input.multiple = true
    input.accept = '.jpg,.jpeg,.png,.gif,.webp,.txt,.log,.md,.pdf,.zip'
    input.hidden = true
    input.addEventListener('change', () => {
      const files = Array.from(input.files || [])
      input.value = ''
      onFiles(files)
    })
    const open = button('corvel-btn small', '📎 ' + t('feedback.attach'), () => input.click())
    return { input, open }
  }

  // Remote attachments of threads and answers: a thumbnail or a link when the
  // address is safe, otherwise only the sign and the name.
  function remoteAttachments(list) {
    const box = h('div', 'corvel-files')
    for (const item of arrayOf(list)) {
      if (!item || typeof item !== 'object') continue
      const name = textOf(item.name) || 'attachment'
      const url = safeUrl(item.url)
      const fileLink = () => {
        if (!url) return h('span', 'corvel-file plain', '📄 ' + name)
        const link = button('corvel-file', '📄 ' + name, () => openExternal(url))
        link.title = name
        return link
      }
      if (url && textOf(item.mime).toLowerCase().startsWith('image/')) {
        const img = h('img', 'corvel-file-thumb')
        img.alt = name
        img.title = name
        img.src = url
        img.addEventListener('click', () => openExternal(url))
        img.addEventListener('error', () => img.replaceWith(fileLink()), { once: true })
        box.appendChild(img)
      } else {
        box.appendChild(fileLink())
      }
    }
    return box
  }

  // ---- Feedback --------------------------------------------------------------

  const fb = {
    built: false,
    kind: 'feature',
    submitting: false,
    attachments: [],
    replyThreadId: null,
    replyBox: null,
    replyAttachments: [],
    replySending: false
  }

  function buildFeedback() {
    const { mask, card } = makeMask('corvel-feedback-modal', 'corvel-feedback-card')
    fb.mask = mask
    card.appendChild(button('corvel-x', '✕', closeFeedback)).setAttribute('aria-label', t('common.close'))

    const tabs = h('div', 'corvel-tabs')
    fb.tabs = {}
    for (const kind of ['feature', 'bug']) {
      const tab = button('corvel-tab', t('feedback.type.' + kind), () => selectKind(kind))
      tab.dataset.kind = kind
      fb.tabs[kind] = tab
      tabs.appendChild(tab)
    }
    card.appendChild(tabs)

    const scroll = h('div', 'corvel-scroll')
    fb.content = h('textarea', 'corvel-textarea')
    fb.content.maxLength = 2000
    fb.content.placeholder = t('feedback.contentPlaceholder')
    fb.content.addEventListener('paste', onContentPaste)
    scroll.appendChild(fb.content)

    const attach = attachButton(files => addAttachments(fb.attachments, files, showFormError, renderFormAttachments))
    fb.fileInput = attach.input
    const attachRow = h('div', 'corvel-attach-row')
    attachRow.append(attach.open, h('span', 'corvel-attach-hint', t('feedback.attachHint')), attach.input)
    scroll.appendChild(attachRow)
    fb.attachList = h('div', 'corvel-attach-list')
    scroll.appendChild(fb.attachList)

    fb.contact = h('input', 'corvel-input')
    fb.contact.type = 'text'
    fb.contact.maxLength = 200
    fb.contact.placeholder = t('feedback.contactPlaceholder')
    scroll.appendChild(fb.contact)

    const edition = opts.edition ? textOf(opts.edition) + ' ' : ''
    scroll.appendChild(h('div', 'corvel-device-line', t('feedback.deviceInfo') + ': ' + edition + 'v' + textOf(opts.version)))

    const actions = h('div', 'corvel-actions')
    fb.submit = button('corvel-btn primary', t('feedback.submit'), submitFeedback)
    actions.append(fb.submit, button('corvel-btn', t('feedback.myFeedback'), () => {
      hideBanner()
      loadThreads()
    }))
    scroll.appendChild(actions)
    fb.banner = h('div', 'corvel-banner')
    fb.banner.hidden = true
    scroll.appendChild(fb.banner)
    fb.threads = h('div', 'corvel-threads')
    fb.threads.hidden = true
    scroll.appendChild(fb.threads)
    card.appendChild(scroll)
    selectKind(fb.kind)
    fb.built = true
  }

  function selectKind(kind) {
    fb.kind = kind
    for (const [name, tab] of Object.entries(fb.tabs)) tab.classList.toggle('on', name === kind)
  }

  function openFeedback() {
    if (!fb.built) buildFeedback()
    fb.threads.hidden = true
    hideBanner()
    fb.mask.hidden = false
    setTimeout(() => { if (shown(fb.mask)) fb.content.focus() }, 50)
  }

  function closeFeedback() {
    if (!fb.built) return
    closeReplyBox()
    fb.mask.hidden = true
  }

  function onContentPaste(event) {
    const data = event.clipboardData
    if (!data) return
    const images = Array.from(data.files || []).filter(file => textOf(file.type).toLowerCase().startsWith('image/'))
    if (images.length === 0) return
    event.preventDefault()
    addAttachments(fb.attachments, images, showFormError, renderFormAttachments)
  }

  function renderFormAttachments() {
    renderAttachmentList(fb.attachList, fb.attachments, renderFormAttachments)
  }

  function hideBanner() {
    fb.banner.hidden = true
    fb.banner.replaceChildren()
  }

  // kind: 'error', 'success' or 'plain'.
  function showBanner(kind, message) {
    fb.banner.className = 'corvel-banner' + (kind === 'plain' ? '' : ' ' + kind)
    const sign = kind === 'error' ? '⚠ ' : kind === 'success' ? '✓ ' : ''
    fb.banner.replaceChildren(h('span', '', sign + message))
    if (kind === 'error' && message === t('feedback.offline') && safeUrl(opts.webFeedbackUrl)) {
      fb.banner.appendChild(button('corvel-btn small', t('feedback.openWeb'), () => openExternal(opts.webFeedbackUrl)))
    }
    fb.banner.hidden = false
  }

  function showFormError(message) {
    showBanner('error', message)
  }

  function feedbackError(error) {
    const text = textOf(error)
    if (text === '' || text === 'offline') return t('feedback.offline')
    if (text.includes('频繁')) return t('feedback.rateLimited')
    if (text.includes('重复')) return t('feedback.duplicate')
    if (text.includes('长度') || text.includes('short') || text.includes('long')) {
      return text.includes('长') && text.includes('过') ? t('feedback.tooLong') : t('feedback.tooShort')
    }
    return text
  }

  function setSubmitting(on) {
    fb.submitting = on
    fb.submit.disabled = on
    fb.submit.textContent = t(on ? 'feedback.submitting' : 'feedback.submit')
  }

  async function submitFeedback() {
    if (fb.submitting) return
    const content = fb.content.value.trim()
    if (Array.from(content).length < 5) return showFormError(t('feedback.tooShort'))
    if (fb.attachments.some(entry => entry.loading)) return showFormError(t('feedback.attachReading'))
    const body = { kind: fb.kind, content, contact: fb.contact.value.trim() }
    if (fb.attachments.length) body.attachments = attachmentPayload(fb.attachments)
    hideBanner()
    setSubmitting(true)
    let answer = null
    try {
      answer = await callHost('POST', '/_feedback/submit', body, SEND_LIMIT_MS)
    } catch (error) {
      answer = null
    } finally {
      setSubmitting(false)
    }
    if (!answer) return showFormError(t('feedback.offline'))
    if (answer.success !== true) return showFormError(feedbackError(answer.error))
    fb.content.value = ''
    fb.contact.value = ''
    fb.attachments.length = 0
    renderFormAttachments()
    showBanner('success', t('feedback.submitted'))
    loadThreads()
  }

  async function loadThreads() {
    let answer = null
    try {
      answer = await callHost('POST', '/_feedback/list', {}, SEND_LIMIT_MS)
    } catch (error) {
      answer = null
    }
    if (!fb.built) return
    if (!answer) return showFormError(t('feedback.offline'))
    if (answer.success !== true) return showFormError(feedbackError(answer.error))
    renderThreads(arrayOf(answer.threads))
  }

  function statusLabel(status) {
    if (status === 1) return t('feedback.approved')
    if (status === 2) return t('feedback.rejected')
    return t('feedback.pending')
  }

  function renderThreads(threads) {
    closeReplyBox()
    const blocks = threads.filter(thread => thread && typeof thread === 'object').map(renderThread)
    if (blocks.length === 0) blocks.push(h('div', 'corvel-sub', t('feedback.empty')))
    fb.threads.replaceChildren(...blocks)
    fb.threads.hidden = false
  }

  function renderThread(thread) {
    const block = h('div', 'corvel-thread')
    const head = h('div', 'corvel-thread-head')
    const bug = thread.kind === 'bug'
    head.appendChild(h('span', 'corvel-kind ' + (bug ? 'bug' : 'feature'), bug ? 'BUG' : t('feedback.type.feature')))
    head.appendChild(h('span', 'corvel-time', textOf(thread.created_at) + ' · ' + statusLabel(thread.status)))
    block.appendChild(head)
    block.appendChild(h('div', 'corvel-pre', textOf(thread.content)))
    block.appendChild(remoteAttachments(thread.attachments))
    for (const reply of arrayOf(thread.replies)) {
      if (!reply || typeof reply !== 'object') continue
      const admin = reply.is_admin !== false
      const bubble = h('div', 'corvel-bubble ' + (admin ? 'admin' : 'mine'))
      bubble.appendChild(h('span', 'corvel-bubble-who', t(admin ? 'feedback.reply' : 'feedback.me')))
      bubble.appendChild(h('div', 'corvel-pre', textOf(reply.content)))
      bubble.appendChild(remoteAttachments(reply.attachments))
      bubble.appendChild(h('div', 'corvel-time', textOf(reply.created_at)))
      block.appendChild(bubble)
    }
    const slot = h('div', 'corvel-reply-slot')
    const id = textOf(thread.id)
    const follow = button('corvel-btn small', t('feedback.followup'), () => toggleReplyBox(id, slot))
    follow.style.alignSelf = 'flex-start'
    block.append(follow, slot)
    return block
  }

  function closeReplyBox() {
    if (fb.replyBox) fb.replyBox.remove()
    fb.replyBox = null
    fb.replyThreadId = null
    fb.replyAttachments = []
    fb.replySending = false
  }

  function toggleReplyBox(threadId, slot) {
    const same = fb.replyThreadId === threadId && fb.replyBox && slot.contains(fb.replyBox)
    closeReplyBox()
    if (same) return
    const box = h('div', 'corvel-reply-box')
    const area = h('textarea', 'corvel-textarea reply')
    area.maxLength = 2000
    area.placeholder = t('feedback.followupPlaceholder')
    const list = h('div', 'corvel-attach-list')
    const status = h('div', 'corvel-reply-status')
    const attachments = []
    const redraw = () => renderAttachmentList(list, attachments, redraw)
    const report = message => { status.textContent = message }
    const attach = attachButton(files => addAttachments(attachments, files, report, redraw))
    const send = button('corvel-btn small primary', t('feedback.send'))
    const buttons = h('div', 'corvel-reply-buttons')
    buttons.append(attach.open, attach.input, button('corvel-btn small', t('common.cancel'), closeReplyBox), send)
    box.append(area, list, status, buttons)
    send.addEventListener('click', () => sendReply(threadId, area, attachments, status, send))
    slot.appendChild(box)
    fb.replyBox = box
    fb.replyThreadId = threadId
    fb.replyAttachments = attachments
    area.focus()
  }

  async function sendReply(threadId, area, attachments, status, send) {
    if (fb.replySending) return
    const content = area.value.trim()
    if (!content) {
      status.textContent = t('feedback.emptyReply')
      return
    }
    if (attachments.some(entry => entry.loading)) {
      status.textContent = t('feedback.attachReading')
      return
    }
    const body = { thread_id: threadId, content }
    if (attachments.length) body.attachments = attachmentPayload(attachments)
    status.textContent = ''
    fb.replySending = true
    send.disabled = true
    send.textContent = t('feedback.sending')
    let answer = null
    try {
      answer = await callHost('POST', '/_feedback/reply', body, SEND_LIMIT_MS)
    } catch (error) {
      answer = null
    }
    fb.replySending = false
    send.disabled = false
    send.textContent = t('feedback.send')
    if (!answer) {
      status.textContent = t('feedback.offline')
      return
    }
    if (answer.success !== true) {
      status.textContent = feedbackError(answer.error)
      return
    }
    closeReplyBox()
    loadThreads()
  }

  // ---- Notification cards and announcement banners --------------------------

  const POLL_STARTS_S = [1, 4, 9, 15]
  const POLL_EVERY_MS = 180000
  const CARD_LIFE_MS = 15000
  const CARD_EXIT_MS = 350

  const notify = {
    started: false,
    cardBox: null,
    bannerBox: null,
    // Ids shown in this page whose card is still open (or was closed by the
    // user), so that a poll answered before the acknowledgement cannot show
    // them twice.
    replyIds: new Set(),
    announcementIds: new Set(),
    open: new Set() // { close(read) } of every card and banner on screen
  }

  function notifyContainers() {
    if (!notify.cardBox) {
      notify.cardBox = h('div', 'corvel-kit')
      notify.cardBox.id = 'corvel-notify-container'
      document.body.appendChild(notify.cardBox)
    }
    if (!notify.bannerBox) {
      notify.bannerBox = h('div', 'corvel-kit')
      notify.bannerBox.id = 'corvel-announce-container'
      document.body.appendChild(notify.bannerBox)
    }
  }

  function startNotifications() {
    if (notify.started) return
    notify.started = true
    notifyContainers()
    for (const seconds of POLL_STARTS_S) setTimeout(checkNotifications, seconds * 1000)
    setTimeout(() => setInterval(checkNotifications, POLL_EVERY_MS), POLL_STARTS_S[POLL_STARTS_S.length - 1] * 1000)
  }

  async function checkNotifications() {
    let answer = null
    try {
      answer = await callHost('GET', '/_feedback/notifications')
    } catch (error) {
      return
    }
    if (!answer || answer.success !== true) return
    notifyContainers()
    for (const thread of arrayOf(answer.threads)) {
      if (!thread || typeof thread !== 'object') continue
      const fresh = arrayOf(thread.replies).filter(reply => {
        const id = objectId(reply)
        return id && !notify.replyIds.has(id)
      })
      if (fresh.length === 0) continue
      for (const reply of fresh) notify.replyIds.add(reply.id)
      showCard(thread, fresh)
    }
    for (const item of arrayOf(answer.announcements)) {
      const id = objectId(item)
      if (!id || notify.announcementIds.has(id)) continue
      notify.announcementIds.add(id)
      showAnnouncement(item)
    }
  }

  // Slides an element in and returns its closer: `close(read)` slides it out
  // and removes it; a second call does nothing.
  function present(node, box, onClose) {
    box.appendChild(node)
    requestAnimationFrame(() => requestAnimationFrame(() => node.classList.add('in')))
    let closed = false
    const entry = {
      close(read) {
        if (closed) return
        closed = true
        notify.open.delete(entry)
        onClose(read)
        node.classList.remove('in')
        setTimeout(() => node.remove(), CARD_EXIT_MS)
      }
    }
    notify.open.add(entry)
    return entry
  }

  function showCard(thread, answers) {
    const ids = answers.map(objectId)
    const card = h('div', 'corvel-notify-card')
    card.setAttribute('role', 'status')
    card.appendChild(h('div', 'corvel-notify-title', t('feedback.notifyTitle')))
    const mine = h('div', 'corvel-notify-mine')
    mine.appendChild(h('span', 'corvel-bubble-who', t('feedback.notifyMine')))
    mine.appendChild(h('span', 'corvel-pre', textOf(thread.content)))
    card.appendChild(mine)
    card.appendChild(remoteAttachments(thread.attachments))
    for (const reply of answers) {
      const part = h('div', 'corvel-notify-answer corvel-bubble admin')
      part.appendChild(h('div', 'corvel-pre', textOf(reply.content)))
      part.appendChild(remoteAttachments(reply.attachments))
      part.appendChild(h('div', 'corvel-time', textOf(reply.created_at)))
      card.appendChild(part)
    }
    const foot = h('div', 'corvel-notify-foot')
    card.appendChild(foot)
    let timer = 0
    const entry = present(card, notify.cardBox, read => {
      clearTimeout(timer)
      if (read) acknowledge({ reply_ids: ids })
      // A card that went away by itself leaves nothing behind: a later poll
      // may bring its answers back until their show limit is reached.
      else for (const id of ids) notify.replyIds.delete(id)
    })
    card.appendChild(button('corvel-x', '✕', () => entry.close(true))).setAttribute('aria-label', t('common.close'))
    foot.appendChild(button('corvel-btn small primary', t('feedback.notifyGotIt'), () => entry.close(true)))
    timer = setTimeout(() => entry.close(false), CARD_LIFE_MS)
    acknowledge({ shown_ids: ids })
  }

  function showAnnouncement(item) {
    const id = objectId(item)
    const banner = h('div', 'corvel-announce')
    banner.setAttribute('role', 'status')
    banner.dataset.id = id
    const title = textOf(item.title)
    banner.appendChild(h('div', 'corvel-notify-title', title || t('notice.title')))
    const body = textOf(item.content !== undefined ? item.content : item.body)
    if (body) banner.appendChild(h('div', 'corvel-pre', body))
    const foot = h('div', 'corvel-notify-foot')
    const url = safeUrl(item.url)
    if (url) foot.appendChild(button('corvel-btn small', t('notice.details'), () => openExternal(url)))
    const entry = present(banner, notify.bannerBox, read => {
      if (read) acknowledge({ announcement_ids: [id] })
    })
    banner.appendChild(button('corvel-x', '✕', () => entry.close(true))).setAttribute('aria-label', t('common.close'))
    foot.appendChild(button('corvel-btn small primary', t('feedback.notifyGotIt'), () => entry.close(true)))
    banner.appendChild(foot)
    acknowledge({ shown_announcement_ids: [id] })
  }

  // ---- Tools -----------------------------------------------------------------

  const tools = { built: false }

  function buildTools() {
    const { mask, card } = makeMask('corvel-tools-modal', 'corvel-tools-card')
    tools.mask = mask
    mask.addEventListener('click', event => { if (event.target === mask) closeTools() })
    card.appendChild(button('corvel-x', '✕', closeTools)).setAttribute('aria-label', t('common.close'))
    card.appendChild(h('div', 'corvel-tools-title', t('tools.title')))
    tools.list = h('div', 'corvel-threads')
    card.appendChild(tools.list)
    tools.built = true
  }

  function toolNodes(nodes, depth, out) {
    const en = langIndex === 1
    for (const node of arrayOf(nodes)) {
      if (!node || typeof node !== 'object') continue
      const name = textOf((en && node.name_en) || node.name || node.slug)
      const indent = depth * 14 + 'px'
      if (arrayOf(node.children).length) {
        const group = h('div', 'corvel-tools-group', name)
        group.style.marginLeft = indent
        out.push(group)
        toolNodes(node.children, depth + 1, out)
        continue
      }
      const item = h('div', 'corvel-tools-item')
      item.style.marginLeft = indent
      const text = h('div')
      text.style.flex = '1'
      text.appendChild(h('div', 'corvel-tools-name', name))
      const tagline = textOf((en && node.tagline_en) || node.tagline)
      if (tagline) text.appendChild(h('div', 'corvel-sub', tagline))
      item.appendChild(text)
      const url = safeUrl(node.url)
      if (url) item.appendChild(button('corvel-btn small', t('tools.visit'), () => openExternal(url)))
      out.push(item)
    }
    return out
  }

  async function loadTools() {
    tools.list.replaceChildren(h('div', 'corvel-sub', t('update.checking')))
    let answer = null
    try {
      answer = await callHost('GET', '/_tools/manifest')
    } catch (error) {
      answer = null
    }
    if (!answer || answer.success !== true) {
      tools.list.replaceChildren(h('div', 'corvel-sub', t('tools.failed')), button('corvel-btn small', t('tools.retry'), loadTools))
      return
    }
    const items = toolNodes(answer.menu, 0, [])
    tools.list.replaceChildren(...(items.length ? items : [h('div', 'corvel-sub', t('tools.empty'))]))
  }

  function openTools() {
    if (!tools.built) buildTools()
    tools.mask.hidden = false
    loadTools()
  }

  function closeTools() {
    if (tools.built) tools.mask.hidden = true
  }

  // ---- Escape ------------------------------------------------------------------

  function handleEsc() {
    if (shown(fb.mask)) {
      closeFeedback()
      return true
    }
    if (shown(tools.mask)) {
      closeTools()
      return true
    }
    if (shown(about.mask)) {
      closeAbout()
      return true
    }
    if (notify.open.size) {
      for (const entry of [...notify.open]) entry.close(true)
      return true
    }
    return false
  }

  // ---- Start -------------------------------------------------------------------

  function init(options) {
    opts = options && typeof options === 'object' ? { ...options } : {}
    langIndex = opts.lang === 'en' ? 1 : 0
    const cached = opts.hasUpdate && typeof opts.hasUpdate === 'object' ? opts.hasUpdate : null
    if (cached && cached.version) {
      updateCache.version = textOf(cached.version)
      updateCache.url = textOf(cached.url)
    }
    if (opts.notifications !== false) startNotifications()
  }

  window.Corvel = Object.freeze({ init, openAbout, openFeedback, openTools, checkNotifications, handleEsc })
})()
