// Helpers for driving the canvas as a person does: where a node is on the
// screen, its right-click menu, and the items of an open menu or submenu.

export function nodePoint(page, uid) {
  return page.evaluate(uid => {
    const node = velmarisTest.mindMap.renderer.findNodeByUid(uid)
    const r = node.group.node.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  }, uid)
}

export async function rightClickNode(page, uid) {
  const p = await nodePoint(page, uid)
  await page.mouse.click(p.x, p.y, { button: 'right' })
  await page.waitForSelector('body > .menu')
}

function itemCentre(page, text, selector) {
  return page.$eval(selector, (menu, text) => {
    const el = Array.from(menu.querySelectorAll(':scope > .mi')).find(item => item.querySelector('.mi-text').textContent === text)
    if (!el) throw new Error('no item ' + text)
    const r = el.getBoundingClientRect()
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }
  }, text)
}

export async function clickItem(page, text, selector = 'body > .menu') {
  const box = await itemCentre(page, text, selector)
  await page.mouse.click(box.x, box.y)
}

export async function hoverItem(page, text, selector = 'body > .menu') {
  const box = await itemCentre(page, text, selector)
  await page.mouse.move(box.x, box.y)
}
