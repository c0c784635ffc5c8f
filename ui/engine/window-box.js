// The window in the map's own coordinates, widened on every side by `margin`
// screen pixels: what the drawing and the estimated first screen draw.
export function windowBox(mindMap, margin) {
  const { scaleX, scaleY, translateX, translateY } = mindMap.draw.transform()
  const sx = scaleX || 1
  const sy = scaleY || 1
  return {
    x1: (-margin - translateX) / sx,
    y1: (-margin - translateY) / sy,
    x2: (mindMap.width + margin - translateX) / sx,
    y2: (mindMap.height + margin - translateY) / sy
  }
}
