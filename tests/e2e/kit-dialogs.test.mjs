// The services kit's dialogs and the settings panel in the real program,
// against the stand-in download and feedback servers: About with the update
// flow, Feedback with its limits and replies, notification cards and
// announcement banners across restarts, and the settings panel.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, readFile, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { startHost, waitFor } from './harness.mjs'
import { bodyBytes, sha256Hex, startUpdateServer } from '../api/stand-ins/update-server.mjs'
import { startFeedbackServer } from '../api/stand-ins/feedback-server.mjs'

const SECRET = '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0'
const HOSTILE = '<img src=x onerror="window.__pwned=1">'
const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')
const SETUP = 'velmaris-setup-1.0.10.exe'

let updates
let feedback

before(async () => {
  updates = await startUpdateServer()
  feedback = await startFeedbackServer({ secret: SECRET })
})

after(async () => {
  await updates?.close()
  await feedback?.close()
})

function standInEnv() {
  return {
    VELMARIS_UPDATE_MOCK_BASE: updates.base,
    VELMARIS_FEEDBACK_MOCK_BASE: feedback.base,
    VELMARIS_FEEDBACK_SECRET: SECRET,
  }
}

// Waits until the element's text equals `expected` (a string) or matches it
// (a RegExp), and returns the text.
async function waitText(page, selector, expected) {
  const pattern = expected instanceof RegExp ? { source: expected.source } : { exact: expected }
  const handle = await page.waitForFunction(({ selector, pattern }) => {
    const node = document.querySelector(selector)
    if (!node || !node.isConnected) return null
    const text = node.textContent
    const ok = pattern.exact !== undefined ? text === pattern.exact : new RegExp(pattern.source).test(text)
    return ok ? text : null
  }, { selector, pattern }, { timeout: 30_000 })
  return handle.jsonValue()
}

function requestsTo(route) {
  return feedback.stats().requests.filter((request) => request.route === route)
}

async function kitState(host) {
  const text = await readFile(path.join(host.appFolder, 'corvel-state.json'), 'utf8').catch(() => '{}')
  return JSON.parse(text)
}

// ---- About and the update flow ---------------------------------------------------

test('About shows the version; a newer release downloads with progress and is handed to the installer', async () => {
  const installer = { size: 3 * 1048576, seed: 1 }
  const stale = { size: 4096, seed: 2 }
  const goodHash = sha256Hex(bodyBytes(installer))
  const staleHash = sha256Hex(bodyBytes(stale))
  updates.setup({ manifests: [{ version: '1.0.10', sha256: staleHash }], installers: { [SETUP]: { bodies: [installer] } } })
  const host = await startHost({ env: standInEnv() })
  try {
    const { page } = host
    await page.click('#btnSettings')
    await page.click('#navAbout')
    assert.equal(await page.textContent('#corvel-about-modal .corvel-about-badge'), 'v1.0.9')
    const status = '#corvel-about-update-status'
    // A portable copy names the way it updates.
    await waitText(page, status, '发现新版本 v1.0.10，便携版请前往官网下载新压缩包 →')
    assert.equal(await page.isVisible('#corvel-about-update-dot'), true)

    // A Linux copy is portable: the link opens the download page and downloads nothing.
    await page.click(`${status} .corvel-link`)
    assert.equal(await page.evaluate(() => window.__corvelIpcSent), 'external:https://velmaris.app/download.html')
    await waitFor('the download page opened', async () => (await host.opened()).includes('https://velmaris.app/download.html'))
    assert.deepEqual(updates.stats().downloads, {})

    // An installed copy downloads. The manifest's checksum belongs to another build.
    await page.evaluate(() => window.Corvel.init({
      slug: 'velmaris', appName: 'Velmaris', version: velmarisTest.pageConfig.version, isWindows: true, portable: false,
      downloadPageUrl: 'https://velmaris.app/download.html', ipc: velmarisTest.corvelIpc, notifications: false,
    }))
    await page.click(`${status} .corvel-link`)
    const mismatch = `sha256 校验失败（期望 ${staleHash.slice(0, 8)}…，实际 ${goodHash.slice(0, 8)}…）——服务器上的安装包可能已重新构建，请重试；若仍失败，请到官网下载页手动下载`
    await waitText(page, `${status} .corvel-update-error`, '下载失败：' + mismatch)

    // The server now publishes the right checksum; the retry asks again first.
    updates.setup({ manifests: [{ version: '1.0.10', sha256: goodHash }], installers: { [SETUP]: { mode: 'hold', bodies: [installer] } } })
    await page.click(`${status} button:text("重新检查并重试")`)
    await waitText(page, `${status} .corvel-update-line .corvel-sub`, '正在下载新版本 50%（1.5/3.0 MB）…')
    assert.equal(await page.$eval(`${status} .corvel-progress-fill`, (fill) => fill.style.width), '50%')
    updates.release(SETUP)
    await waitText(page, `${status} .corvel-update-line .corvel-sub`, '安装时 Velmaris 将自动退出并重启')

    await page.click(`${status} button:text("立即安装")`)
    await waitText(page, `${status} .corvel-update-line .corvel-sub`, '正在安装，请稍候…')
    assert.equal(await page.$eval(`${status} .corvel-btn.primary`, (b) => b.disabled), true)
    const sent = await waitFor('the hand-over', () => page.evaluate(() => window.__corvelIpcSent.startsWith('update-install:') && window.__corvelIpcSent))
    const setupPath = sent.slice('update-install:'.length)
    assert.ok(setupPath.endsWith(path.join('velmaris', 'update', SETUP)), setupPath)
    assert.equal(sha256Hex(await readFile(setupPath)), goodHash)
    // This copy does not install in place; the button is usable again after 3 s.
    await waitFor('the host refusing the hand-over', () => host.stderr().some((line) => line.includes('[update] 便携版不做应用内安装，忽略 update-install: ' + setupPath)))
    await page.waitForFunction((sel) => {
      const b = document.querySelector(sel)
      return b && !b.disabled && b.textContent === '立即安装'
    }, `${status} .corvel-btn.primary`, { timeout: 30_000 })
  } finally {
    await host.close()
  }
})

// ---- Feedback -------------------------------------------------------------------------

test('Feedback refuses what the rules refuse, sends signed content, and shows answers and replies as text', async () => {
  feedback.setup({
    answers: {
      '/messages': {
        success: true,
        threads: [{
          id: 't9', kind: 'bug', content: HOSTILE, created_at: '2024-05-01 10:00', status: 1,
          attachments: [{ name: 'evil.png', mime: 'image/png', url: 'javascript:window.__pwned=1' }],
          replies: [
            { id: 'r9', content: '<b>已修复</b>', created_at: '2024-05-02 09:00', is_admin: true },
            { id: 'r10', content: '谢谢', created_at: '2024-05-02 10:00', is_admin: false },
          ],
        }],
      },
    },
  })
  const host = await startHost({ env: standInEnv() })
  try {
    const { page } = host
    await page.click('#btnSettings')
    await page.click('#navFeedback')
    const modal = '#corvel-feedback-modal'
    await page.waitForSelector(`${modal} textarea`)
    const submitsBefore = requestsTo('/submit').length
    const submit = `${modal} .corvel-actions .corvel-btn.primary`
    const banner = `${modal} .corvel-banner`
    const fileInput = `${modal} .corvel-attach-row input[type=file]`
    const file = (name, type, size) => ({ name, type, size, png: size === undefined ? PNG_1PX.toString('base64') : '' })
    // Files picked in the attach dialog, made in the page itself.
    const pick = (selector, files) => page.evaluate(({ selector, files }) => {
      const transfer = new DataTransfer()
      for (const f of files) {
        const bytes = f.png ? Uint8Array.from(atob(f.png), (c) => c.charCodeAt(0)) : new Uint8Array(f.size).fill(7)
        transfer.items.add(new File([bytes], f.name, { type: f.type }))
      }
      const input = document.querySelector(selector)
      input.files = transfer.files
      input.dispatchEvent(new Event('change', { bubbles: true }))
    }, { selector, files })
    const buttonReady = async () => {
      assert.deepEqual(await page.$eval(submit, (b) => [b.disabled, b.textContent]), [false, '提交反馈'])
    }

    const rows = [
      { act: () => page.fill(`${modal} textarea`, ' abc  ').then(() => page.click(submit)), shown: '⚠ 内容太短（至少 5 个字符）', listed: 0 },
      {
        act: () => pick(fileInput, [file('a.png', 'image/png'), file('b.txt', 'text/plain', 10), file('c.md', 'text/markdown', 10), file('d.log', 'text/plain', 10)]),
        shown: '⚠ 最多添加 3 个附件',
        listed: 3,
      },
      { act: () => pick(fileInput, [file('big.png', 'image/png', 6 * 1048576)]), shown: '⚠ 附件过大（图片 ≤5MB，文件 ≤10MB）', listed: 0 },
      { act: () => pick(fileInput, [file('tool.exe', 'application/octet-stream', 10)]), shown: '⚠ 不支持的附件类型（jpg/png/gif/webp/txt/log/md/pdf/zip）', listed: 0 },
    ]
    for (const row of rows) {
      await page.evaluate((sel) => { document.querySelector(sel).hidden = true }, banner)
      await row.act()
      await waitText(page, banner, row.shown)
      await page.waitForFunction(({ sel, n }) => document.querySelectorAll(sel).length === n,
        { sel: `${modal} .corvel-scroll > .corvel-attach-list .corvel-attach-item`, n: row.listed })
      await buttonReady()
      // Drop what was added, so that every row starts from an empty list.
      while (await page.$(`${modal} .corvel-scroll > .corvel-attach-list .corvel-link`)) {
        await page.click(`${modal} .corvel-scroll > .corvel-attach-list .corvel-link`)
      }
    }
    assert.equal(requestsTo('/submit').length, submitsBefore, 'nothing was sent')

    // Valid content with an attachment reaches the server, signed.
    await page.click(`${modal} .corvel-tab[data-kind=bug]`)
    await page.fill(`${modal} textarea`, '  导出 PDF 时字体丢失  ')
    await page.fill(`${modal} input.corvel-input`, ' qq 123 ')
    await pick(fileInput, [file('shot.png', 'image/png')])
    await waitText(page, `${modal} .corvel-attach-size`, '(1 KB)')
    await page.click(submit)
    await waitText(page, banner, '✓ 已提交，感谢反馈！')
    await buttonReady()
    const sent = requestsTo('/submit').slice(submitsBefore)
    assert.equal(sent.length, 1)
    assert.equal(sent[0].verified, true, sent[0].problem)
    assert.equal(sent[0].body.kind, 'bug')
    assert.equal(sent[0].body.content, '导出 PDF 时字体丢失')
    assert.equal(sent[0].body.contact, 'qq 123')
    assert.deepEqual(sent[0].body.attachments, [{ name: 'shot.png', mime: 'image/png', data: PNG_1PX.toString('base64') }])
    assert.equal(await page.inputValue(`${modal} textarea`), '')

    // The thread list: texts as text, an unsafe attachment address not clickable.
    const thread = `${modal} .corvel-thread`
    await page.waitForSelector(thread)
    const shown = await page.$eval(thread, (block) => ({
      text: block.textContent,
      images: block.querySelectorAll('img').length,
      bold: block.querySelectorAll('b').length,
      clickable: [...block.querySelectorAll('.corvel-file')].filter((node) => !node.classList.contains('plain')).length,
    }))
    assert.ok(shown.text.includes(HOSTILE), shown.text)
    assert.ok(shown.text.includes('站长回复：<b>已修复</b>'), shown.text)
    assert.ok(shown.text.includes('我：谢谢'), shown.text)
    assert.ok(shown.text.includes('2024-05-01 10:00 · 已公开'), shown.text)
    assert.deepEqual([shown.images, shown.bold, shown.clickable], [0, 0, 0])
    assert.equal(await page.evaluate(() => window.__pwned), undefined)

    // A reply in the thread.
    await page.click(`${thread} button:text("继续回复")`)
    await page.click(`${thread} .corvel-reply-box button:text("发送")`)
    await waitText(page, `${thread} .corvel-reply-status`, '请输入回复内容')
    await page.fill(`${thread} .corvel-reply-box textarea`, '在 Linux 上也一样')
    await page.click(`${thread} .corvel-reply-box button:text("发送")`)
    const reply = await waitFor('the reply', () => requestsTo('/reply')[0])
    assert.equal(reply.verified, true, reply.problem)
    assert.deepEqual([reply.body.thread_id, reply.body.content], ['t9', '在 Linux 上也一样'])
    await page.waitForFunction((sel) => !document.querySelector(sel), `${modal} .corvel-reply-box`)
  } finally {
    await host.close()
  }
})

test('without the maker\'s servers: the check fails and feedback reports the offline text', async () => {
  const host = await startHost()
  try {
    const { page } = host
    await page.click('#btnSettings')
    await page.click('#navAbout')
    await waitText(page, '#corvel-about-update-status', '检查失败')
    await page.click('#corvel-about-modal .corvel-btn.block')
    await page.click('#navFeedback')
    await page.fill('#corvel-feedback-modal textarea', '离线时提交的反馈')
    await page.click('#corvel-feedback-modal .corvel-actions .corvel-btn.primary')
    await waitText(page, '#corvel-feedback-modal .corvel-banner', '⚠ 网络不可用，提交失败。可稍后重试，或到反馈中心网页提交。')
    assert.deepEqual(await page.$eval('#corvel-feedback-modal .corvel-actions .corvel-btn.primary', (b) => [b.disabled, b.textContent]), [false, '提交反馈'])
    assert.equal(await page.inputValue('#corvel-feedback-modal textarea'), '离线时提交的反馈')
    // Escape goes to the kit first: Feedback closes, the settings panel stays.
    await page.keyboard.press('Escape')
    assert.equal(await page.isVisible('#corvel-feedback-modal'), false)
    assert.equal(await page.isVisible('#settingsPanel'), true)
    await page.keyboard.press('Escape')
    assert.equal(await page.isVisible('#settingsPanel'), false)
  } finally {
    await host.close()
  }
})

// ---- Notification cards and announcement banners -----------------------------------------

test('cards and banners: shown as text, counted across restarts, and a closed card acknowledged at once', async () => {
  feedback.setup({
    answers: {
      '/messages': {
        success: true,
        feedback_threads: [{
          id: 't1', content: '导出的图片模糊',
          replies: [{ id: 'r1', content: HOSTILE, created_at: '2024-05-02 09:00', show_count: 3 }],
        }],
        announcements: [{ id: 'a1', title: '维护通知', content: HOSTILE, show_count: 2, url: 'JAVASCRIPT:alert(1)' }],
      },
    },
  })
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-kit-cards-'))
  const card = '#corvel-notify-container .corvel-notify-card'
  const banner = '#corvel-announce-container .corvel-announce[data-id="a1"]'
  try {
    // First start: the card and the banner, both as text.
    let host = await startHost({ dataDir, env: standInEnv() })
    try {
      const { page } = host
      await page.waitForSelector(card, { state: 'attached', timeout: 30_000 })
      await page.waitForSelector(banner, { state: 'attached', timeout: 30_000 })
      const seen = await page.evaluate(({ card, banner }) => ({
        card: document.querySelector(card).textContent,
        banner: document.querySelector(banner).textContent,
        images: document.querySelectorAll('#corvel-notify-container img, #corvel-announce-container img').length,
        details: [...document.querySelectorAll(banner + ' button')].map((b) => b.textContent),
        pwned: window.__pwned,
      }), { card, banner })
      assert.ok(seen.card.startsWith('站长回复了你的反馈我的反馈：导出的图片模糊' + HOSTILE), seen.card)
      assert.ok(seen.banner.startsWith('维护通知' + HOSTILE), seen.banner)
      assert.deepEqual(seen.details, ['✕', '我知道了'], 'an unsafe address gets no button')
      assert.equal(seen.images, 0)
      assert.equal(seen.pwned, undefined)
      await waitFor('both shown once', async () => {
        const state = await kitState(host)
        return state.feedback_announcement_show_counts?.a1 === 1 && state.feedback_reply_show_counts?.r1 === 1
      })
    } finally {
      await host.close()
    }

    // Second start: shown again; the card closed with ✕ is acknowledged even
    // though the page goes away right after.
    host = await startHost({ dataDir, env: standInEnv() })
    try {
      const { page } = host
      await page.waitForSelector(card, { state: 'attached', timeout: 30_000 })
      await page.waitForSelector(banner, { state: 'attached', timeout: 30_000 })
      await waitFor('the banner shown twice', async () => (await kitState(host)).feedback_announcement_show_counts?.a1 === 2)
      await page.click(`${card} .corvel-x`)
      await page.reload()
      const read = await waitFor('the read report', () => requestsTo('/read').find((r) => r.body.reply_ids?.includes('r1')))
      assert.equal(read.verified, true, read.problem)
      assert.ok((await kitState(host)).feedback_seen_reply_ids.includes('r1'))
    } finally {
      await host.close()
    }

    // Third start: nothing comes back.
    const refreshes = requestsTo('/messages').length
    host = await startHost({ dataDir, env: standInEnv() })
    try {
      const { page } = host
      await waitFor('the refresh of the third start', () => requestsTo('/messages').length > refreshes)
      const answer = await page.evaluate(async () => {
        await window.Corvel.checkNotifications()
        return (await fetch('/_feedback/notifications')).json()
      })
      assert.deepEqual([answer.threads, answer.announcements], [[], []])
      assert.equal(await page.$(card), null)
      assert.equal(await page.$(banner), null)
      assert.equal((await kitState(host)).feedback_announcements[0].id, 'a1', 'the announcement is still known')
    } finally {
      await host.close()
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true })
  }
})

// ---- Settings panel -----------------------------------------------------------------------

test('settings: appearance and fill opacity apply at once and persist; the panel moves but stays in the window', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-kit-settings-'))
  try {
    let host = await startHost({ dataDir })
    try {
      const { page } = host
      await page.click('#btnSettings')
      assert.equal(await page.isVisible('#settingsPanel'), true)
      assert.equal(await page.$eval('.set-nav-item.on', (b) => b.dataset.sec), 'appearance')
      // The key map editor draws its list into the shortcut section.
      await page.click('.set-nav-item[data-sec=shortcut]')
      assert.equal(await page.isVisible('.set-sec[data-sec=shortcut]'), true)
      assert.ok(await page.$$eval('#kmList .km-row', (rows) => rows.length) > 0)
      await page.click('.set-nav-item[data-sec=appearance]')

      await page.click('#settingsPanel .seg-item:has(input[value=light])')
      assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true)
      await page.$eval('#prefNodeFillOpacity', (slider) => {
        slider.value = '40'
        slider.dispatchEvent(new Event('input', { bubbles: true }))
      })
      assert.equal(await page.textContent('#prefNodeFillOpacityValue'), '40%')
      assert.equal(await page.evaluate(() => velmarisTest.mindMap.draw.node.style.getPropertyValue('--node-fill-opacity')), '0.4')
      await page.click('.set-nav-item[data-sec=startup]')
      await page.click('#prefReopenLast')
      await page.click('.set-nav-item[data-sec=appearance]')
      await waitFor('the preferences saved', async () => {
        const prefs = JSON.parse(await readFile(path.join(host.appFolder, 'prefs.json'), 'utf8').catch(() => '{}'))
        return prefs.appearance === 'light' && prefs.nodeFillOpacity === 40 && prefs.reopenLastFile === false
      })

      // The header drags the panel; far away, 48 px stay inside; a double
      // click centres it again.
      const panelRect = () => page.$eval('#settingsPanel', (p) => p.getBoundingClientRect().toJSON())
      const centred = await panelRect()
      const head = await page.$eval('#settingsHead', (node) => {
        const r = node.getBoundingClientRect()
        return { x: r.left + 40, y: r.top + r.height / 2 }
      })
      await page.mouse.move(head.x, head.y)
      await page.mouse.down()
      await page.mouse.move(head.x + 15, head.y + 10)
      await page.mouse.move(head.x + 30, head.y + 20)
      await page.mouse.up()
      const moved = await panelRect()
      assert.deepEqual([moved.left - centred.left, moved.top - centred.top].map(Math.round), [30, 20])
      // Beyond the window's edges, where only a held button still reports the pointer.
      const viewport = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }))
      for (const [dx, dy, expected] of [
        [-5000, -5000, (r) => [r.right, r.bottom]],
        [5000, 5000, (r) => [viewport.w - r.left, viewport.h - r.top]],
      ]) {
        const rect = await page.evaluate(({ dx, dy }) => {
          const node = document.querySelector('#settingsHead')
          const r = node.getBoundingClientRect()
          const at = { clientX: r.left + 40, clientY: r.top + r.height / 2 }
          node.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, ...at }))
          document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: at.clientX + dx, clientY: at.clientY + dy }))
          document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }))
          return document.querySelector('#settingsPanel').getBoundingClientRect().toJSON()
        }, { dx, dy })
        assert.deepEqual(expected(rect).map(Math.round), [48, 48], JSON.stringify({ dx, rect, viewport }))
      }
      await page.dblclick('#settingsTitle')
      assert.equal(await page.$eval('#settingsPanel', (p) => p.style.transform), '')

      // About opens above the panel, which stays open.
      await page.click('#navAbout')
      assert.equal(await page.isVisible('#corvel-about-modal'), true)
      assert.equal(await page.isVisible('#settingsPanel'), true)
      await page.click('#corvel-about-modal .corvel-btn.block')
      await page.click('#settingsClose')
      assert.equal(await page.isVisible('#settingsMask'), false)
    } finally {
      await host.close()
    }

    host = await startHost({ dataDir })
    try {
      const { page } = host
      assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true)
      await page.waitForFunction(() => velmarisTest.mindMap.draw.node.style.getPropertyValue('--node-fill-opacity') === '0.4')
      await page.click('#btnSettings')
      assert.deepEqual(await page.evaluate(() => ({
        light: document.querySelector('#settingsPanel input[value=light]').checked,
        slider: document.querySelector('#prefNodeFillOpacity').value,
        reopen: document.querySelector('#prefReopenLast').checked,
        centred: document.querySelector('#settingsPanel').style.transform,
      })), { light: true, slider: '40', reopen: false, centred: '' })
      // A press where the toolbar button lies closes it, and the click does not reopen it.
      await page.click('#btnSettings', { force: true })
      assert.equal(await page.isVisible('#settingsMask'), false)
    } finally {
      await host.close()
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true })
  }
})
