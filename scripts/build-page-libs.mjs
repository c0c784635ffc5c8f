// Builds the page's script files into <out>: the application bundle
// (app/app.js), and in lib/ the engine bundle, its style sheet, the theme
// table, the exported page's viewer, the format converters, the map reader's
// worker, the palette picker and the HTML sanitiser. Called by the CMake build.
import { build } from 'esbuild'
import { copyFile, mkdir } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const gen = path.resolve(process.argv[2] ?? path.join(root, 'build', 'gen'))
const out = path.join(gen, 'lib')
const packageFile = (name, file) => path.join(root, 'node_modules', name, file)

// VELMARIS_PLAIN_LIBS=1 keeps names and lines, for reading profiles.
const moduleOptions = {
  bundle: true,
  format: 'esm',
  minify: process.env.VELMARIS_PLAIN_LIBS !== '1',
  legalComments: 'none',
  target: 'es2020',
  logLevel: 'warning',
  absWorkingDir: root,
  define: { 'process.env.NODE_ENV': '"production"' }
}

await mkdir(out, { recursive: true })
await build({ ...moduleOptions, entryPoints: ['ui/engine/entry.js'], outfile: path.join(out, 'simple-mind-map.js') })
await build({ ...moduleOptions, entryPoints: ['ui/engine/themes-entry.js'], outfile: path.join(out, 'themes.js') })
// The viewer runs inside an exported page beside the inlined engine bundle.
await build({ ...moduleOptions, format: 'iife', entryPoints: ['ui/viewer/index.js'], outfile: path.join(out, 'viewer.js') })
// The format converters, one global `VelmarisFormats` for the page's scripts.
await build({ ...moduleOptions, format: 'iife', globalName: 'VelmarisFormats', entryPoints: ['ui/formats/index.js'], outfile: path.join(out, 'formats.js') })
// The map reader: its page side (global `VelmarisMapReader`) and the worker it starts.
await build({ ...moduleOptions, format: 'iife', globalName: 'VelmarisMapReader', entryPoints: ['ui/map-reader/index.js'], outfile: path.join(out, 'map-reader.js') })
await build({ ...moduleOptions, format: 'iife', entryPoints: ['ui/map-reader/worker.js'], outfile: path.join(out, 'map-reader-worker.js') })
// The application: boot.js and the modules it starts, one script.
await build({ ...moduleOptions, entryPoints: ['ui/app/boot.js'], outfile: path.join(gen, 'app', 'app.js') })
await copyFile(packageFile('simple-mind-map', 'dist/simpleMindMap.esm.min.css'), path.join(out, 'simple-mind-map.css'))
await copyFile(packageFile('poline', 'dist/picker.min.js'), path.join(out, 'poline-picker-0.13.1.min.js'))
await copyFile(packageFile('dompurify', 'dist/purify.min.js'), path.join(out, 'purify.min.js'))
