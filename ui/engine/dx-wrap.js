// The one way this bundle changes an engine method: the engine's own function
// stays reachable as `__dxOrig<Name>` and the replacement is installed once,
// however often the adjustment module is applied. A second adjustment of the
// same method names its wrap (`as`), so it neither hides nor is hidden by the
// first one.
//
// The original is kept non-enumerable: the engine copies its method tables
// (node mixins, association-line helpers) onto prototypes and instances with
// `Object.keys`, and a copied `__dxOrig…` on an instance would make the page's
// own wrap of the same method believe it had already been installed.
export function dxWrap(obj, name, make, as = name) {
  const key = '__dxOrig' + as[0].toUpperCase() + as.slice(1)
  if (Object.prototype.hasOwnProperty.call(obj, key)) return // wrap once
  if (typeof obj[name] !== 'function') {
    throw new Error('engine method missing: ' + name)
  }
  Object.defineProperty(obj, key, {
    value: obj[name],
    enumerable: false,
    configurable: true,
    writable: true
  })
  obj[name] = make(obj[key])
}
