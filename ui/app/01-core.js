'use strict'

const APP_VERSION = '__APP_VERSION__'
const DEVICE_ID = '__DEVICE_ID__'
const USAGE_COUNT = Number('__USAGE_COUNT__')
const IS_PORTABLE = __IS_PORTABLE__
const CACHED_UPDATE = JSON.parse('__HAS_UPDATE_JSON__')
