// The S9 interpolating spline that association lines are drawn with.
//
// Every segment between two neighbouring knots is a curve parameterised by
// arc length whose turning follows a Cesàro law: with t the normalised arc
// length, the tangent angle measured from the segment's chord is
//   psi(t) = a0 + b·t + c·t²
// so its curvature (psi' / L) changes linearly along the segment. The two end
// angles a0, a1 fix b; c is solved so that the curve closes on the chord's far
// end. The knot tangent angles are then solved together (Newton's method over
// all knots) so that the curvature is continuous at every inner knot; the open
// ends are free (curvature zero there), which makes two knots a straight chord.
//
// Written to load three ways: as a classic script or a module script in a
// page (publishes `S9Spline` on the global object), and through `require` or a
// bundler's CommonJS interop (exports `{ S9Spline }`).
;(function s9Factory(root) {
  'use strict'

  const MERGE_DISTANCE = 1e-12
  const MAX_NEWTON_STEPS = 80
  const ANGLE_TOLERANCE = 1e-10
  const RESIDUAL_TOLERANCE = 1e-12
  const MAX_ANGLE_STEP = 0.5
  const JACOBIAN_STEP = 1e-7
  const SEGMENT_STEPS = 40
  const MIN_PANELS = 64
  const MAX_PANELS = 4096
  const PANELS_PER_RADIAN = 32
  const FAILED_PANELS = 8

  // Nodes and weights of n-point Gauss–Legendre quadrature on [0, 1].
  function gaussLegendre(n) {
    const nodes = []
    const weights = []
    for (let i = 1; i <= n; i++) {
      let x = Math.cos(Math.PI * (i - 0.25) / (n + 0.5))
      let dp = 0
      for (let iter = 0; iter < 100; iter++) {
        let p0 = 1
        let p1 = x
        for (let k = 2; k <= n; k++) {
          const p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k
          p0 = p1
          p1 = p2
        }
        dp = n * (x * p1 - p0) / (x * x - 1)
        const dx = p1 / dp
        x -= dx
        if (Math.abs(dx) < 1e-16) break
      }
      nodes.push((1 - x) / 2)
      weights.push(1 / ((1 - x * x) * dp * dp))
    }
    return { nodes, weights }
  }

  const GL16 = gaussLegendre(16)

  function wrapAngle(a) {
    let v = a % (2 * Math.PI)
    if (v > Math.PI) v -= 2 * Math.PI
    else if (v <= -Math.PI) v += 2 * Math.PI
    return v
  }

  // ∫ over [t0, t1] of (cos psi, sin psi) and of the closure derivative.
  function integratePanel(a0, b, c, t0, t1, out) {
    const h = t1 - t0
    for (let k = 0; k < 16; k++) {
      const t = t0 + h * GL16.nodes[k]
      const w = h * GL16.weights[k]
      const psi = a0 + b * t + c * t * t
      const cs = Math.cos(psi)
      const sn = Math.sin(psi)
      const dpsi = t * t - t
      out.cos += w * cs
      out.sin += w * sn
      out.dsin += w * cs * dpsi
    }
  }

  function integrate(a0, b, c) {
    const turn = Math.abs(b) + Math.abs(c)
    const panels = Math.min(64, Math.max(1, Math.ceil(turn)))
    const out = { cos: 0, sin: 0, dsin: 0 }
    for (let p = 0; p < panels; p++) integratePanel(a0, b, c, p / panels, (p + 1) / panels, out)
    return out
  }

  // Solves one segment for its end angles (relative to the chord). Returns
  // null when no curve of this family closes on the chord.
  function solveSegment(a0, a1, chord, guess) {
    let c = Number.isFinite(guess) ? guess : 3 * (a0 + a1)
    for (let i = 0; i < SEGMENT_STEPS; i++) {
      const b = a1 - a0 - c
      const r = integrate(a0, b, c)
      if (Math.abs(r.sin) < 1e-15) return finishSegment(a0, a1, c, chord, r)
      if (!(Math.abs(r.dsin) > 1e-300)) return null
      let step = r.sin / r.dsin
      if (Math.abs(step) > 2) step = Math.sign(step) * 2
      c -= step
      if (!Number.isFinite(c) || Math.abs(c) > 200) return null
      if (Math.abs(step) < 1e-15 * Math.max(1, Math.abs(c))) {
        return finishSegment(a0, a1, c, chord, integrate(a0, a1 - a0 - c, c))
      }
    }
    const r = integrate(a0, a1 - a0 - c, c)
    return Math.abs(r.sin) < 1e-10 ? finishSegment(a0, a1, c, chord, r) : null
  }

  function finishSegment(a0, a1, c, chord, r) {
    if (!(r.cos > 1e-9)) return null
    const b = a1 - a0 - c
    const length = chord / r.cos
    return { a0, a1, b, c, length, kStart: b / length, kEnd: (b + 2 * c) / length }
  }

  function mergeKnots(knots, closed) {
    const out = []
    for (const k of knots) {
      const prev = out[out.length - 1]
      if (prev && Math.hypot(k.x - prev.x, k.y - prev.y) < MERGE_DISTANCE) continue
      out.push({ x: k.x, y: k.y })
    }
    if (closed) {
      while (out.length > 1) {
        const a = out[0]
        const z = out[out.length - 1]
        if (Math.hypot(a.x - z.x, a.y - z.y) >= MERGE_DISTANCE) break
        out.pop()
      }
    }
    return out
  }

  // Solves A x = y for a small dense system (partial pivoting); null when singular.
  function solveLinear(a, y) {
    const n = y.length
    const m = a.map((row, i) => row.concat([y[i]]))
    for (let col = 0; col < n; col++) {
      let pivot = col
      for (let r = col + 1; r < n; r++) if (Math.abs(m[r][col]) > Math.abs(m[pivot][col])) pivot = r
      if (!(Math.abs(m[pivot][col]) > 1e-300)) return null
      if (pivot !== col) {
        const tmp = m[pivot]
        m[pivot] = m[col]
        m[col] = tmp
      }
      for (let r = col + 1; r < n; r++) {
        const f = m[r][col] / m[col][col]
        if (f === 0) continue
        for (let k = col; k <= n; k++) m[r][k] -= f * m[col][k]
      }
    }
    const x = new Array(n).fill(0)
    for (let r = n - 1; r >= 0; r--) {
      let s = m[r][n]
      for (let k = r + 1; k < n; k++) s -= m[r][k] * x[k]
      x[r] = s / m[r][r]
    }
    return x.every(Number.isFinite) ? x : null
  }

  class S9Spline {
    constructor(options) {
      this.closed = !!(options && options.closed)
      this.knots = []
      this.solved = false
      this._angles = null
      this._segments = null
      this._topology = ''
    }

    setKnots(knots) {
      if (!Array.isArray(knots)) throw new TypeError('S9Spline.setKnots expects an array of {x, y}')
      for (const k of knots) {
        if (!k || !Number.isFinite(k.x) || !Number.isFinite(k.y)) {
          throw new TypeError('S9Spline knot without finite x and y')
        }
      }
      const pts = mergeKnots(knots, this.closed)
      this.knots = pts
      const needed = this.closed ? 3 : 2
      if (pts.length < needed) {
        this.solved = false
        this._segments = null
        return this
      }
      const topology = (this.closed ? 'c' : 'o') + pts.length
      const warm = topology === this._topology && this._angles && this._angles.length === pts.length
      this._topology = topology
      this._solve(warm ? this._angles.slice() : null)
      return this
    }

    _segmentCount() {
      return this.closed ? this.knots.length : this.knots.length - 1
    }

    _chords() {
      const pts = this.knots
      const n = this._segmentCount()
      const chords = []
      for (let i = 0; i < n; i++) {
        const p = pts[i]
        const q = pts[(i + 1) % pts.length]
        const dx = q.x - p.x
        const dy = q.y - p.y
        chords.push({ angle: Math.atan2(dy, dx), length: Math.hypot(dx, dy) })
      }
      return chords
    }

    // Tangent angles from the chords: at an inner knot the incoming chord's
    // angle turned toward the outgoing one in proportion to the chord
    // lengths; an open end mirrors half of its neighbour's turn.
    _initialAngles(chords) {
      const m = this.knots.length
      const angles = new Array(m)
      const n = chords.length
      for (let j = 0; j < m; j++) {
        const hasIn = this.closed || j > 0
        const hasOut = this.closed || j < m - 1
        if (!hasIn || !hasOut) continue
        const cin = chords[(j - 1 + n) % n]
        const cout = chords[j % n]
        const bend = wrapAngle(cout.angle - cin.angle)
        angles[j] = cin.angle + bend * cin.length / (cin.length + cout.length)
      }
      if (!this.closed) {
        if (m === 2) {
          angles[0] = chords[0].angle
          angles[1] = chords[0].angle
        } else {
          angles[0] = chords[0].angle - wrapAngle(angles[1] - chords[0].angle) / 2
          const last = chords[n - 1]
          angles[m - 1] = last.angle - wrapAngle(angles[m - 2] - last.angle) / 2
        }
      }
      return angles
    }

    _segment(i, angles, chords, guesses) {
      const m = this.knots.length
      const chord = chords[i]
      const a0 = wrapAngle(angles[i] - chord.angle)
      const a1 = wrapAngle(angles[(i + 1) % m] - chord.angle)
      return solveSegment(a0, a1, chord.length, guesses ? guesses[i] : undefined)
    }

    // Curvature jumps at every knot (open ends: the end curvature), scaled by
    // the mean chord so that the residual has no unit.
    _residuals(segments, scale) {
      const m = this.knots.length
      const n = segments.length
      const r = new Array(m)
      for (let j = 0; j < m; j++) {
        const before = this.closed ? segments[(j - 1 + n) % n] : segments[j - 1]
        const after = this.closed ? segments[j % n] : segments[j]
        const kIn = before ? before.kEnd : 0
        const kOut = after ? after.kStart : 0
        r[j] = (kIn - kOut) * scale
      }
      return r
    }

    _allSegments(angles, chords, guesses) {
      const out = []
      for (let i = 0; i < chords.length; i++) {
        const seg = this._segment(i, angles, chords, guesses)
        if (!seg) return null
        out.push(seg)
      }
      return out
    }

    _solve(warmAngles) {
      const chords = this._chords()
      const scale = chords.reduce((sum, c) => sum + c.length, 0) / chords.length
      let angles = warmAngles || this._initialAngles(chords)
      let guesses = warmAngles && this._segments ? this._segments.map(s => s && s.c) : null
      let segments = this._allSegments(angles, chords, guesses)
      if (!segments && warmAngles) {
        angles = this._initialAngles(chords)
        guesses = null
        segments = this._allSegments(angles, chords, null)
      }
      if (segments) {
        for (let step = 0; step < MAX_NEWTON_STEPS; step++) {
          const r = this._residuals(segments, scale)
          const norm = Math.max(...r.map(Math.abs))
          if (norm < RESIDUAL_TOLERANCE) break
          const next = this._newtonStep(angles, chords, segments, r, norm, scale)
          if (!next) break
          angles = next.angles
          segments = next.segments
          if (next.moved < ANGLE_TOLERANCE) break
        }
      }
      this._angles = angles
      this._segments = segments || this._failedSegments(angles, chords)
      this.solved = true
    }

    // Per-segment solutions for angles that do not all close: each segment
    // that cannot is drawn as its chord.
    _failedSegments(angles, chords) {
      return chords.map((c, i) => this._segment(i, angles, chords, null))
    }

    _newtonStep(angles, chords, segments, r, norm, scale) {
      const m = this.knots.length
      const n = chords.length
      const jac = Array.from({ length: m }, () => new Array(m).fill(0))
      for (let j = 0; j < m; j++) {
        const bumped = angles.slice()
        bumped[j] += JACOBIAN_STEP
        const trial = segments.slice()
        const touched = this.closed ? [(j - 1 + n) % n, j % n] : [j - 1, j].filter(i => i >= 0 && i < n)
        for (const i of touched) {
          const seg = this._segment(i, bumped, chords, null)
          if (!seg) return null
          trial[i] = seg
        }
        const rj = this._residuals(trial, scale)
        for (let row = 0; row < m; row++) jac[row][j] = (rj[row] - r[row]) / JACOBIAN_STEP
      }
      const delta = solveLinear(jac, r.map(v => -v))
      if (!delta) return null
      const biggest = Math.max(...delta.map(Math.abs))
      let factor = biggest > MAX_ANGLE_STEP ? MAX_ANGLE_STEP / biggest : 1
      for (let tries = 0; tries < 12; tries++) {
        const trialAngles = angles.map((a, j) => a + factor * delta[j])
        const trialSegments = this._allSegments(trialAngles, chords, segments.map(s => s.c))
        if (trialSegments) {
          const trialNorm = Math.max(...this._residuals(trialSegments, scale).map(Math.abs))
          if (trialNorm < norm) return { angles: trialAngles, segments: trialSegments, moved: biggest * factor }
        }
        factor /= 2
      }
      return null
    }

    sample() {
      if (!this.solved || !this._segments) return { points: [], totalLength: 0 }
      const points = []
      const pts = this.knots
      const chords = this._chords()
      let total = 0
      this._segments.forEach((seg, i) => {
        const p = pts[i]
        const q = pts[(i + 1) % pts.length]
        total = seg ? sampleSegment(points, seg, p, q, chords[i].angle, i, total)
          : sampleChord(points, p, q, chords[i], i, total)
      })
      return { points, totalLength: total }
    }
  }

  function panelCount(seg) {
    const turning = Math.abs(seg.b) / 2 + Math.abs(seg.b + 2 * seg.c) / 2
    const wanted = Math.ceil(Math.max(MIN_PANELS, PANELS_PER_RADIAN * turning))
    return Math.min(Math.max(wanted, MIN_PANELS), MAX_PANELS)
  }

  function sampleSegment(points, seg, p, q, chordAngle, index, s0) {
    const panels = panelCount(seg)
    const cosA = Math.cos(chordAngle)
    const sinA = Math.sin(chordAngle)
    const local = [{ u: 0, v: 0 }]
    let u = 0
    let v = 0
    for (let k = 0; k < panels; k++) {
      const out = { cos: 0, sin: 0, dsin: 0 }
      integratePanel(seg.a0, seg.b, seg.c, k / panels, (k + 1) / panels, out)
      u += out.cos
      v += out.sin
      local.push({ u, v })
    }
    // The integrated end misses the far knot by the quadrature error only;
    // spreading that error along the segment keeps both ends exact.
    const endX = p.x + seg.length * (u * cosA - v * sinA)
    const endY = p.y + seg.length * (u * sinA + v * cosA)
    const errX = q.x - endX
    const errY = q.y - endY
    for (let k = 0; k <= panels; k++) {
      const t = k / panels
      const l = local[k]
      let x = p.x + seg.length * (l.u * cosA - l.v * sinA) + errX * t
      let y = p.y + seg.length * (l.u * sinA + l.v * cosA) + errY * t
      if (k === 0) {
        x = p.x
        y = p.y
      } else if (k === panels) {
        x = q.x
        y = q.y
      }
      const psi = seg.a0 + seg.b * t + seg.c * t * t
      points.push({
        x,
        y,
        s: s0 + seg.length * t,
        angle: chordAngle + psi,
        curvature: (seg.b + 2 * seg.c * t) / seg.length,
        segment: index,
        t
      })
    }
    return s0 + seg.length
  }

  function sampleChord(points, p, q, chord, index, s0) {
    for (let k = 0; k <= FAILED_PANELS; k++) {
      const t = k / FAILED_PANELS
      points.push({
        x: k === FAILED_PANELS ? q.x : p.x + (q.x - p.x) * t,
        y: k === FAILED_PANELS ? q.y : p.y + (q.y - p.y) * t,
        s: s0 + chord.length * t,
        angle: chord.angle,
        curvature: 0,
        segment: index,
        t
      })
    }
    return s0 + chord.length
  }

  root.S9Spline = S9Spline
  if (typeof module === 'object' && module && module.exports) module.exports = { S9Spline }
})(typeof globalThis !== 'undefined' ? globalThis : this)
