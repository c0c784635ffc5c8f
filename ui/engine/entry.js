// The engine as the page and the HTML export load it: the published engine
// with our plugin set, in the order the page relies on, and without the mini-map,
// adjusted at load by the `adjust-*` modules (each replaces engine methods and
// keeps the engine's own under a `__dxOrig…` name). engine-seam.json lists every
// engine method they change, with a hash of the engine's source of it.
import MindMap from 'simple-mind-map/index.js'
import Watermark from 'simple-mind-map/src/plugins/Watermark.js'
import Drag from 'simple-mind-map/src/plugins/Drag.js'
import KeyboardNavigation from 'simple-mind-map/src/plugins/KeyboardNavigation.js'
import ExportXMind from 'simple-mind-map/src/plugins/ExportXMind.js'
import ExportPDF from 'simple-mind-map/src/plugins/ExportPDF.js'
import Export from 'simple-mind-map/src/plugins/Export.js'
import Select from 'simple-mind-map/src/plugins/Select.js'
import AssociativeLine from 'simple-mind-map/src/plugins/AssociativeLine'
import RichText from 'simple-mind-map/src/plugins/RichText'
import TouchEvent from 'simple-mind-map/src/plugins/TouchEvent.js'
import NodeImgAdjust from 'simple-mind-map/src/plugins/NodeImgAdjust.js'
import Search from 'simple-mind-map/src/plugins/Search.js'
import Painter from 'simple-mind-map/src/plugins/Painter.js'
import Scrollbar from 'simple-mind-map/src/plugins/Scrollbar.js'
import Formula from 'simple-mind-map/src/plugins/Formula.js'
import RainbowLines from 'simple-mind-map/src/plugins/RainbowLines.js'
import OuterFrame from 'simple-mind-map/src/plugins/OuterFrame.js'
import MindMapLayoutPro from 'simple-mind-map/src/plugins/MindMapLayoutPro.js'
import NodeBase64ImageStorage from 'simple-mind-map/src/plugins/NodeBase64ImageStorage.js'
import icons from 'simple-mind-map/src/svg/icons.js'
import * as constants from 'simple-mind-map/src/constants/constant.js'
import * as defaultTheme from 'simple-mind-map/src/theme/default.js'
import { applyRootExpandBtn } from './adjust-root-expand-btn.js'
import { applyNodeReuse } from './adjust-node-reuse.js'
import { applyExpandBtnStyle } from './adjust-expand-btn-style.js'
import { applyAssocEndpoints } from './adjust-assoc-endpoints.js'
import { applyAssocPaths } from './adjust-assoc-paths.js'
import AssocLines, { applyAssocLook } from './assoc-lines.js'
import { applyStyleResolver } from './adjust-style-resolver.js'
import { applySummaryBrace } from './adjust-summary-brace.js'
import { applyThemeHistory } from './adjust-theme-history.js'
import { applyFastTranslate } from './fast-translate.js'
import { applyFastGroupBox } from './fast-group-box.js'
import { applyFastChildCheck } from './fast-child-check.js'
import { applyFastBranchShift } from './fast-branch-shift.js'
import { applyFastRender, drawnLineOwners } from './fast-render.js'
import { applyFastDataCheck } from './fast-data-check.js'
import { applyFastHistory } from './fast-history.js'
import { applyFastUndo, applyFastUndoSteps } from './fast-undo.js'
import { applyFastOverlays } from './fast-overlays.js'
import { applyFastLayoutWalk } from './fast-layout-walk.js'
import { applyFastLayoutSkip } from './fast-layout-skip.js'
import { applyFastTextMeasure } from './fast-text-measure.js'
import { applyFastOpen, handOver } from './fast-open.js'
import { dataInSlices } from './data-in-slices.js'
import { applySharedResizeListeners } from './shared-resize-listeners.js'
import { applySearch } from './adjust-search.js'
import { applyDocumentOptions } from './adjust-document-options.js'
import { applyKeepRoot } from './adjust-keep-root.js'
import { applyLayoutSides } from './adjust-layout-sides.js'
import { applyRichTextLoad } from './adjust-rich-text-load.js'
import { applySvgTitle } from './adjust-svg-title.js'
import Walk, * as walkTools from './walk.js'

applyRootExpandBtn()
applyNodeReuse()
applyExpandBtnStyle()
applyAssocEndpoints()
applyAssocPaths()
applyAssocLook()
applyStyleResolver()
applySummaryBrace()
// Under the theme history's wraps of the history's steps.
applyFastUndoSteps()
applyThemeHistory()
applyFastTranslate()
applyFastGroupBox()
applyFastChildCheck()
applyFastBranchShift()
applyFastRender()
applyFastDataCheck()
applyFastHistory()
applyFastUndo()
applyFastOverlays()
applyFastLayoutWalk()
applyFastLayoutSkip()
applyFastTextMeasure()
applyFastOpen()
applySharedResizeListeners()
applySearch()
applyDocumentOptions()
applyKeepRoot()
applyLayoutSides()
applyRichTextLoad()
applySvgTitle()

MindMap.iconList = icons.nodeIconList
MindMap.constants = constants
MindMap.defaultTheme = defaultTheme
MindMap.version = '0.14.0-fix.3'
// The presentation's settings and constants, for the page's menus and preferences.
MindMap.walkTools = walkTools
// The nodes whose connectors are drawn on a large map (null: every node's).
MindMap.drawnLineOwners = drawnLineOwners
// Marks a freshly parsed tree that the next `setData` may take without a copy.
MindMap.handOver = handOver
// The map's `getData(true)` as a Blob of its JSON text, written in slices
// (null when the map changed meanwhile).
MindMap.dataInSlices = dataInSlices

MindMap.usePlugin(Watermark)
  .usePlugin(Drag)
  .usePlugin(KeyboardNavigation)
  .usePlugin(ExportXMind)
  .usePlugin(ExportPDF)
  .usePlugin(Export)
  .usePlugin(Select)
  .usePlugin(AssociativeLine)
  .usePlugin(AssocLines)
  .usePlugin(RichText)
  .usePlugin(TouchEvent)
  .usePlugin(NodeImgAdjust)
  .usePlugin(Search)
  .usePlugin(Painter)
  .usePlugin(Scrollbar)
  .usePlugin(Formula)
  .usePlugin(RainbowLines)
  .usePlugin(OuterFrame)
  .usePlugin(MindMapLayoutPro)
  .usePlugin(NodeBase64ImageStorage)
  .usePlugin(Walk)

export default MindMap
