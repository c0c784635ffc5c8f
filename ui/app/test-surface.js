// The one way tests and benches reach into the page: window.velmarisTest,
// published once at start. It lists everything they may call or read; a
// name that changes over time (the map, the open menu) is read through a
// getter, so a test always sees the current value. The page itself never
// reads it.

import { readMapBytes } from '../map-reader/index.js'
import {
  $, addItem, addLabel, addSep, addSubmenu, api, closeMenu, corvelIpc, els, feature,
  mindMap, onOpenMenuClose, openMenuEl, pageConfig, showMenu, showToast
} from './01-core.js'
import {
  applyAppearance, applyLineShape, applyThemeChoice, applyThirdLevelBorder, currentAppearance,
  currentLineShape, derivedFills, getLineOverrides, layoutName, layouts, prefs, reconcileDocTheme,
  setGlobalNodeFillOpacity, setLineOverrides, setLineShape, state, THEME_DEFAULT,
  THEME_VELMARIS_DARK, themeGroups, themeIsCustom, themeSnapshot, withDocTheme
} from './02-theme.js'
import {
  blobToBase64, clearDirty, countNodes, currentActiveNode, decodeEntities, exportNodeText,
  htmlToPlainText, loadDocument, mapAutosaveNow, mapDocText, mapSnapshotObject, mapTextEditing,
  newDoc, nodePlainText, RICH_PURIFY_CONFIG, richHtmlIsPlain, richPurifierInstance,
  sanitizeRichHtml, setFile, waitRenderIdle
} from './04-map-file.js'
import { buildFreemind, buildMarkdown, parseFreemind, parseMarkdown, xmindBase64 } from './05-formats.js'
import { busyOpening } from './05-file-progress.js'
import { doSave, doSaveAs, openPath, openResult, saveRunning, takePendingEdit } from './05-open-save.js'
import { buildHtmlExport, doExport } from './05-export.js'
import {
  initialFileLoading, launchSnapshotChecked, launchSnapshotHandled, recoveryBarSnap
} from './06-snapshot.js'
import {
  copyActiveNodesAsIndentedText, copyStash, pasteFileListPaths, pasteFileNode, pasteTextToNodes
} from './07-paste.js'
import {
  closeLinkEditor, closeLongTextEditor, closeNoteEditor, edLongTextPlain, openLinkEditor,
  openLongTextEditor, openNoteEditor
} from './08-editors.js'
import { addOuterFrame, MENU_LINE_COLORS } from './11-structural.js'
import { sbState } from './14-sidebar.js'
import { sbOutlineList } from './14-outline.js'
import { sbFiles, sbSetSel } from './15-sidebar-files.js'
import { winCloseFromPage } from './17-window.js'
import { closeSettings, openSettings, settingsIsOpen } from './19-settings.js'
import { polineStore } from './20-palettes.js'
import { nodeEditingInfo } from './21-key-nav.js'
import { appKeyMap, KM_ACTIONS, kmDefaultHandlers, kmEffective, kmSplit } from './21-keymap.js'
import { kmChoosePreset, kmResetAll } from './21-keymap-editor.js'

export function publishTestSurface() {
  window.velmarisTest = Object.freeze({
    $,
    addItem,
    addLabel,
    addOuterFrame,
    addSep,
    addSubmenu,
    api,
    get appKeyMap() { return appKeyMap },
    applyAppearance,
    applyLineShape,
    applyThemeChoice,
    applyThirdLevelBorder,
    blobToBase64,
    buildFreemind,
    buildHtmlExport,
    buildMarkdown,
    get busyOpening() { return busyOpening },
    clearDirty,
    closeLinkEditor,
    closeLongTextEditor,
    closeMenu,
    closeNoteEditor,
    closeSettings,
    copyActiveNodesAsIndentedText,
    get copyStash() { return copyStash },
    corvelIpc,
    countNodes,
    currentActiveNode,
    currentAppearance,
    currentLineShape,
    decodeEntities,
    derivedFills,
    doExport,
    doSave,
    doSaveAs,
    edLongTextPlain,
    els,
    exportNodeText,
    feature,
    getLineOverrides,
    htmlToPlainText,
    get initialFileLoading() { return initialFileLoading },
    KM_ACTIONS,
    kmChoosePreset,
    kmDefaultHandlers,
    kmEffective,
    kmResetAll,
    kmSplit,
    get launchSnapshotChecked() { return launchSnapshotChecked },
    get launchSnapshotHandled() { return launchSnapshotHandled },
    layoutName,
    layouts,
    loadDocument,
    mapAutosaveNow,
    mapDocText,
    mapSnapshotObject,
    mapTextEditing,
    MENU_LINE_COLORS,
    get mindMap() { return mindMap },
    newDoc,
    nodeEditingInfo,
    nodePlainText,
    onOpenMenuClose,
    openLinkEditor,
    openLongTextEditor,
    get openMenuEl() { return openMenuEl },
    openNoteEditor,
    openPath,
    openResult,
    openSettings,
    pageConfig,
    parseFreemind,
    parseMarkdown,
    pasteFileListPaths,
    pasteFileNode,
    pasteTextToNodes,
    get polineStore() { return polineStore },
    get prefs() { return prefs },
    readMapBytes,
    reconcileDocTheme,
    get recoveryBarSnap() { return recoveryBarSnap },
    RICH_PURIFY_CONFIG,
    richHtmlIsPlain,
    richPurifierInstance,
    sanitizeRichHtml,
    get saveRunning() { return saveRunning },
    sbFiles,
    sbOutlineList,
    sbSetSel,
    sbState,
    setFile,
    setGlobalNodeFillOpacity,
    setLineOverrides,
    setLineShape,
    settingsIsOpen,
    showMenu,
    showToast,
    state,
    takePendingEdit,
    THEME_DEFAULT,
    THEME_VELMARIS_DARK,
    themeGroups,
    themeIsCustom,
    themeSnapshot,
    waitRenderIdle,
    winCloseFromPage,
    withDocTheme,
    xmindBase64
  })
}
