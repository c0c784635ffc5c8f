// An even-odd clip path in the map's <defs>, kept while it still belongs to
// the map's drawing and made again once that drawing was replaced. The caller
// keeps the element it got back and fills in the path's `d`.
const SVG_NS = 'http://www.w3.org/2000/svg'

export function evenOddClip(mindMap, clip, idPrefix) {
  const svg = mindMap.svg && mindMap.svg.node
  if (clip && clip.isConnected && clip.ownerSVGElement === svg) return clip
  clip = document.createElementNS(SVG_NS, 'clipPath')
  clip.id = idPrefix + Math.random().toString(36).slice(2)
  clip.setAttribute('clipPathUnits', 'userSpaceOnUse')
  const path = document.createElementNS(SVG_NS, 'path')
  path.setAttribute('clip-rule', 'evenodd')
  clip.appendChild(path)
  mindMap.svg.defs().node.appendChild(clip)
  return clip
}
