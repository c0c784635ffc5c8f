// The engine's fast paths for large maps (ours, in this folder) are on unless
// the map is created with `fastPaths: false`; a map drawn with them off is the
// reference that they must match.
export function fastPathsOn(mindMap) {
  return !mindMap || !mindMap.opt || mindMap.opt.fastPaths !== false
}
