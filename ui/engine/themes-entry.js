// The theme table the page publishes as `pluginThemeList`: every theme of the
// engine's theme set, dark themes first, each flagged with its group.
import Themes from 'simple-mind-map-plugin-themes/index.js'

export const pluginThemeList = [
  ...Themes.darkList.map(entry => ({ ...entry, dark: true })),
  ...Themes.lightList.map(entry => ({ ...entry, dark: false }))
]

export default pluginThemeList
