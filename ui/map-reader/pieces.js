// A parsed map travels from the reading worker to the page in pieces of a
// bounded number of nodes: one message of the whole tree would be read back
// on the page in one task as long as the parse it spared (a structured
// clone of 100,000 nodes takes as long as their JSON.parse). Each piece is
// read in its own short task, and the page puts the tree together again with
// every node and member where it was.
//
// The messages: first { doc, cut }, the document with its tree's root (or
// the bare tree itself) either whole or, when `cut`, as a shell: the node
// with an empty `children` array, to be filled. Then { groups }, each group
// [holder, items, shells]: the items are appended in order to the children
// of shell number `holder` (shells are numbered in the order they come, the
// root's 0), and the items at the positions `shells` are shells themselves.

// The number of nodes in each node's subtree, without recursion (a chain of
// 100,000 nodes must not overflow the stack).
function subtreeSizes(root) {
  const sizes = new Map()
  const order = []
  const stack = [root]
  while (stack.length) {
    const node = stack.pop()
    order.push(node)
    const children = childrenOf(node)
    for (let i = 0; i < children.length; i++) stack.push(children[i])
  }
  for (let i = order.length - 1; i >= 0; i--) {
    const node = order[i]
    let size = 1
    for (const child of childrenOf(node)) size += sizes.get(child)
    sizes.set(node, size)
  }
  return sizes
}

const NO_CHILDREN = []

function childrenOf(node) {
  return node && typeof node === 'object' && Array.isArray(node.children) ? node.children : NO_CHILDREN
}

// The node with an empty `children` array in the place its own had.
function shellOf(node) {
  const shell = {}
  for (const key of Object.keys(node)) shell[key] = key === 'children' ? [] : node[key]
  return shell
}

// Where the tree of a parsed document is: its `root`, or the document
// itself when it is a bare node tree.
function treeOf(doc) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null
  if (doc.root && typeof doc.root === 'object') return { tree: doc.root, withTree: root => ({ ...doc, root }) }
  if (doc.data && typeof doc.data === 'object') return { tree: doc, withTree: root => root }
  return null
}

// The messages that carry `doc`, pieces of about `limit` nodes each.
export function cutDocument(doc, limit) {
  const found = treeOf(doc)
  if (!found) return [{ doc, cut: false }]
  const sizes = subtreeSizes(found.tree)
  if (sizes.get(found.tree) <= limit) return [{ doc, cut: false }]
  const messages = [{ doc: found.withTree(shellOf(found.tree)), cut: true }]
  let groups = []
  let count = 0
  let group = null
  const put = (holder, item, isShell, nodes) => {
    if (!group || group[0] !== holder) {
      group = [holder, [], []]
      groups.push(group)
    }
    if (isShell) group[2].push(group[1].length)
    group[1].push(item)
    count += nodes
    if (count >= limit) {
      messages.push({ groups })
      groups = []
      group = null
      count = 0
    }
  }
  let shells = 1
  const stack = [{ node: found.tree, holder: 0, next: 0 }]
  while (stack.length) {
    const frame = stack[stack.length - 1]
    const children = frame.node.children
    if (frame.next >= children.length) {
      stack.pop()
      continue
    }
    const child = children[frame.next++]
    const size = sizes.get(child)
    if (size <= limit) {
      put(frame.holder, child, false, size)
    } else {
      const shell = shellOf(child)
      put(frame.holder, shell, true, 1)
      stack.push({ node: child, holder: shells++, next: 0 })
    }
  }
  if (groups.length) messages.push({ groups })
  return messages
}

// Puts a document together from the messages of cutDocument, in their
// order: `take(message)` for each, then `doc()`.
export function pieceJoiner() {
  const holders = []
  let doc = null
  return {
    take(message) {
      if (message.groups) {
        for (const [holder, items, shells] of message.groups) {
          const children = holders[holder].children
          for (const item of items) children.push(item)
          for (const at of shells) holders.push(items[at])
        }
        return
      }
      doc = message.doc
      if (message.cut) holders.push(treeOf(doc).tree)
    },
    doc: () => doc
  }
}
