// A small XML reader for the formats (FreeMind, OPML, XMind 8). It keeps the
// converters free of the browser's DOM, expands no declared entity (an entity
// bomb stays inert text) and walks with an explicit stack, so deep or hostile
// files cost time and memory in proportion to their size.
import { decodeEntities } from './text.js'

// An attribute value: literal white space becomes a space (XML attribute
// normalisation), references such as &#10; keep their characters.
function attrValue(raw) {
  return decodeEntities(raw.replace(/[\t\n\r]/g, ' '))
}

export function localName(name) {
  return name.slice(name.indexOf(':') + 1)
}

const ATTR_RE = /\s*([^\s=/>"']+)\s*=\s*("[^"]*"|'[^']*')/y

// Parses XML text into { name, attrs, kids, start, end } elements, where
// `kids` holds elements and text strings in document order and start/end are
// the element's offsets in the text. Throws `fail()` on malformed input.
export function parseXml(text, fail) {
  const src = String(text)
  const doc = { name: '#document', attrs: {}, kids: [], start: 0, end: src.length }
  const stack = [doc]
  let i = src.charCodeAt(0) === 0xfeff ? 1 : 0
  while (i < src.length) {
    const lt = src.indexOf('<', i)
    const end = lt < 0 ? src.length : lt
    if (end > i) {
      const run = src.slice(i, end)
      if (stack.length === 1) {
        if (/\S/.test(run)) throw fail()
      } else {
        stack[stack.length - 1].kids.push(decodeEntities(run))
      }
    }
    if (lt < 0) break
    if (src.startsWith('<!--', lt)) {
      const close = src.indexOf('-->', lt + 4)
      if (close < 0) throw fail()
      i = close + 3
    } else if (src.startsWith('<![CDATA[', lt)) {
      const close = src.indexOf(']]>', lt + 9)
      if (close < 0 || stack.length === 1) throw fail()
      stack[stack.length - 1].kids.push(src.slice(lt + 9, close))
      i = close + 3
    } else if (src.startsWith('<?', lt)) {
      const close = src.indexOf('?>', lt + 2)
      if (close < 0) throw fail()
      i = close + 2
    } else if (src.startsWith('<!', lt)) {
      // A document type declaration, internal subset included, is skipped:
      // its entities are never defined, so never expanded.
      let depth = 0
      let j = lt + 2
      for (; j < src.length; j++) {
        const ch = src[j]
        if (ch === '[') depth++
        else if (ch === ']') depth--
        else if (ch === '>' && depth <= 0) break
      }
      if (j >= src.length) throw fail()
      i = j + 1
    } else if (src[lt + 1] === '/') {
      const m = /^<\/([^\s>]+)\s*>/.exec(src.slice(lt, lt + 300))
      const top = stack[stack.length - 1]
      if (!m || stack.length === 1 || top.name !== m[1]) throw fail()
      top.end = lt + m[0].length
      stack.pop()
      i = top.end
    } else {
      const nameMatch = /^<([A-Za-z_:][\w:.-]*)/.exec(src.slice(lt, lt + 300))
      if (!nameMatch) throw fail()
      const el = { name: nameMatch[1], attrs: {}, kids: [], start: lt, end: lt }
      let j = lt + nameMatch[0].length
      for (;;) {
        ATTR_RE.lastIndex = j
        const attr = ATTR_RE.exec(src)
        if (!attr) break
        el.attrs[attr[1]] = attrValue(attr[2].slice(1, -1))
        j = ATTR_RE.lastIndex
      }
      const tail = /^\s*(\/?)>/.exec(src.slice(j, j + 300))
      if (!tail) throw fail()
      const parent = stack[stack.length - 1]
      if (parent === doc && doc.kids.some(kid => typeof kid !== 'string')) throw fail()
      parent.kids.push(el)
      i = j + tail[0].length
      el.end = i
      if (!tail[1]) stack.push(el)
    }
  }
  if (stack.length !== 1) throw fail()
  const rootEl = doc.kids.find(kid => typeof kid !== 'string')
  if (!rootEl) throw fail()
  return rootEl
}

export function childElements(el, name) {
  return el.kids.filter(kid => typeof kid !== 'string' && localName(kid.name) === name)
}

export function firstChild(el, name) {
  return el.kids.find(kid => typeof kid !== 'string' && localName(kid.name) === name) || null
}

// The first descendant with this local name (any case), depth first.
export function findFirst(el, name) {
  const stack = [...el.kids].reverse()
  while (stack.length) {
    const kid = stack.pop()
    if (typeof kid === 'string') continue
    if (localName(kid.name).toLowerCase() === name) return kid
    for (let k = kid.kids.length - 1; k >= 0; k--) stack.push(kid.kids[k])
  }
  return null
}

// The concatenated text of an element and its descendants.
export function textOf(el) {
  if (!el) return ''
  let out = ''
  const stack = [el]
  while (stack.length) {
    const node = stack.pop()
    if (typeof node === 'string') {
      out += node
      continue
    }
    for (let k = node.kids.length - 1; k >= 0; k--) stack.push(node.kids[k])
  }
  return out
}

// An element back as XHTML text (rich content bodies), escaping its texts.
export function serialize(el) {
  const esc = s => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  if (typeof el === 'string') return esc(el)
  const attrs = Object.entries(el.attrs).map(([k, v]) => ' ' + k + '="' + esc(v).replace(/"/g, '&quot;') + '"').join('')
  if (!el.kids.length) return '<' + el.name + attrs + '/>'
  return '<' + el.name + attrs + '>' + el.kids.map(serialize).join('') + '</' + el.name + '>'
}
