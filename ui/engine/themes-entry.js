// The theme table the page publishes as `pluginThemeList`: the themes of the
// engine's theme set as `{ name, value, dark, config }`, in menu order, dark
// group first. The group flag was fixed from each theme's background when the
// table was made (`oreo` counts as dark although it sets no background).
//
// Some themes draw level borders or fills so close to their background that
// nodes vanish; `THEME_FIX` lays stronger borders over those sections. It lives
// only in this in-memory table and in the themes registered from it, never in
// node data or documents.
import Themes from 'simple-mind-map-plugin-themes/index.js'

const DARK_ROWS = [
  ['classic', '脑图经典'],
  ['blackHumour', '黑色幽默'],
  ['lateNightOffice', '深夜办公室'],
  ['blackGold', '黑金'],
  ['orangeJuice', '橙汁'],
  ['neonLamp', '霓虹灯'],
  ['darkNightLceBlade', '暗夜冰刃'],
  ['dark', '暗色'],
  ['dark2', '暗色2'],
  ['dark3', '暗色3'],
  ['dark4', '暗色4'],
  ['dark5', '暗色5'],
  ['dark6', '暗色6'],
  ['dark7', '暗色7'],
  ['oreo', '奥利奥']
]

const LIGHT_ROWS = [
  ['skyGreen', '天清绿'],
  ['classicGreen', '经典绿'],
  ['classicBlue', '经典蓝'],
  ['blueSky', '天空蓝'],
  ['brainImpairedPink', '玫瑰粉'],
  ['earthYellow', '泥土黄'],
  ['freshGreen', '清新绿'],
  ['freshRed', '清新红'],
  ['romanticPurple', '浪漫紫'],
  ['pinkGrape', '粉红葡萄'],
  ['mint', '薄荷'],
  ['gold', '金色vip'],
  ['vitalityOrange', '活力橙'],
  ['greenLeaf', '绿叶'],
  ['minions', '小黄人'],
  ['simpleBlack', '简约黑'],
  ['courseGreen', '课程绿'],
  ['coffee', '咖啡'],
  ['redSpirit', '红色精神'],
  ['avocado', '牛油果'],
  ['autumn', '秋天'],
  ['shallowSea', '浅海'],
  ['lemonBubbles', '柠檬气泡'],
  ['rose', '玫瑰'],
  ['seaBlueLine', '海蓝线'],
  ['morandi', '莫兰迪'],
  ['cactus', '仙人掌'],
  ...Array.from({ length: 14 }, (_, i) => ['classic' + (i + 2), '脑图经典' + (i + 2)])
]

export const THEME_FIX = {
  neonLamp: { second: { borderColor: 'rgb(255, 0, 214)', borderWidth: 1 } },
  dark4: { second: { borderColor: 'rgb(1, 192, 116)', borderWidth: 1 } },
  classicGreen: { root: { borderColor: 'rgb(123, 199, 120)', borderWidth: 1 } },
  classicBlue: {
    root: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 },
    second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 }
  },
  oreo: {
    root: { borderColor: 'rgb(85, 85, 85)' },
    second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 2 }
  },
  shallowSea: { root: { borderColor: 'rgb(74, 139, 170)' } },
  seaBlueLine: { second: { borderColor: 'rgb(96, 189, 255)', borderWidth: 2 } },
  vitalityOrange: { second: { borderColor: 'rgb(254, 146, 0)', borderWidth: 1 } },
  greenLeaf: { second: { borderColor: 'rgb(40, 193, 84)', borderWidth: 1 } },
  classic2: { second: { borderColor: 'rgb(51, 51, 51)', borderWidth: 1 } },
  classic9: { second: { borderColor: '#343334', borderWidth: 1 } },
  morandi: {
    root: { borderColor: 'rgb(144, 114, 110)' },
    generalization: { borderColor: 'rgb(144, 114, 110)' }
  },
  classic6: { generalization: { borderColor: 'rgb(0, 0, 0)', borderWidth: 1 } },
  classic7: { generalization: { borderColor: 'rgb(237, 185, 81)', borderWidth: 1 } },
  mint: { second: { borderColor: 'rgb(104, 204, 202)' } }
}

// The entry's config replaced by a shallow copy whose patched sections are the
// theme's own section with the patch keys laid over it.
export function applyThemeFix(entry) {
  const fix = THEME_FIX[entry.value]
  if (!fix) return entry
  const config = { ...entry.config }
  for (const [section, keys] of Object.entries(fix)) {
    config[section] = { ...(config[section] || {}), ...keys }
  }
  entry.config = config
  return entry
}

const publishedThemes = new Map(
  [...Themes.darkList, ...Themes.lightList].map(item => [item.value, item.theme])
)

function tableRow([value, name], dark) {
  const config = publishedThemes.get(value)
  if (!config) throw new Error('theme missing from the theme set: ' + value)
  return applyThemeFix({ name, value, dark, config })
}

export const pluginThemeList = [
  ...DARK_ROWS.map(row => tableRow(row, true)),
  ...LIGHT_ROWS.map(row => tableRow(row, false))
]

export default pluginThemeList
