// A parsed map sent from the reading worker in pieces comes together again
// exactly: every node and member in its place and order, each message a
// bounded number of nodes, whatever the tree's shape.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { cutDocument, pieceJoiner } from '../../ui/map-reader/pieces.js'

function node(text, children = []) {
  return { data: { text, uid: 'u' + text }, children }
}

// A tree of `count` nodes, `width` children to a node, breadth first.
function wideTree(count, width) {
  const root = node('0')
  const queue = [root]
  for (let made = 1; made < count;) {
    const parent = queue.shift()
    for (let i = 0; i < width && made < count; i++, made++) {
      const child = node(String(made))
      parent.children.push(child)
      queue.push(child)
    }
  }
  return root
}

// A chain `depth` deep, each node with one leaf beside the next link.
function chain(depth) {
  const root = node('c0')
  let at = root
  for (let i = 1; i < depth; i++) {
    const next = node('c' + i)
    at.children.push(node('leaf' + i), next)
    at = next
  }
  return root
}

const nodesIn = (item) => 1 + (Array.isArray(item?.children) ? item.children.reduce((sum, c) => sum + nodesIn(c), 0) : 0)

const cases = [
  { name: 'document with a root, key order kept', doc: { layout: 'mindMap', root: { children: [], data: { text: 'r' } }, theme: { template: 'x' } } },
  { name: 'document of 3,000 nodes', doc: { layout: 'logicalStructure', root: wideTree(3000, 8), theme: { config: {} }, view: null } },
  { name: 'bare node tree', doc: wideTree(500, 3) },
  { name: 'chain 1,000 deep', doc: { root: chain(1000) } },
  { name: 'odd children: none, not an array, null', doc: { root: node('r', [{ data: { text: 'a' } }, { data: {}, children: 'x' }, null, node('b', [node('c')])]) } },
  { name: 'not a map: an array', doc: [1, 2, 3] },
  { name: 'not a map: no tree', doc: { root: 1 } },
  { name: 'Chinese and escapes', doc: { root: node('中心主题 "quoted" \\ </script>', [node('子节点'), node('😀')]) } },
]

for (const c of cases) {
  for (const limit of [1, 7, 1000]) {
    test(`${c.name}, pieces of ${limit}`, () => {
      const text = JSON.stringify(c.doc)
      const messages = cutDocument(JSON.parse(text), limit)
      const joiner = pieceJoiner()
      for (const message of messages) {
        if (message.groups) {
          let carried = 0
          for (const [, items, shells] of message.groups) {
            items.forEach((item, i) => { carried += shells.includes(i) ? 1 : nodesIn(item) })
          }
          assert.ok(carried < 2 * limit, `a message carries ${carried} nodes`)
        }
        joiner.take(structuredClone(message)) // as postMessage hands it over
      }
      assert.equal(JSON.stringify(joiner.doc()), text)
    })
  }
}

test('a large tree travels in many messages, a small one in one', () => {
  assert.equal(cutDocument({ root: wideTree(100, 8) }, 2000).length, 1)
  assert.ok(cutDocument({ root: wideTree(20000, 8) }, 2000).length >= 10)
})
