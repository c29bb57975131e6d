// A stand-in for the Steam client's shared JavaScript page, for running the
// expressions the back end sends. It holds what the expressions rely on: the
// script bundle's chunk list `webpackChunksteamui`, whose push hands a chunk's
// callback the bundle's module loader (as the bundle's runtime does); a
// module table in which one module holds the downloads store; and
// `SteamClient.Downloads`, which records its calls.
//
// One JSON request a line on stdin: {"expression": "...", "page": {...}}
// ("page" optional: replaces the page's data before the evaluation). One JSON
// answer a line on stdout: {"value": ..., "exception": "..." or null,
// "calls": [...], "loads": n} where "value" is the result as a DevTools
// client gets it with returnByValue (absent for undefined), "calls" the
// SteamClient.Downloads calls made so far and "loads" the module loads so far.
//
// The page's layout comes from argv[2] (JSON):
//   store: "member" (a module's export member is the store, the default),
//          "exports" (a module's exports are the store), "none" (no module
//          passes the store test), "no-bundle" (no chunk list),
//          "no-callback" (the chunk list never calls a pushed callback)
//   items: the store's m_DownloadItems (default [])
//   overview: the store's CurrentViewingDownloadOverview (absent by default)
//   clientId: the store's CurrentViewingRemoteClientID (absent by default)
//   resumeThrowsFor: an app id for which ResumeAppUpdate throws
'use strict';
const vm = require('vm');
const readline = require('readline');

const layout = JSON.parse(process.argv[2] || '{}');
const calls = [];
let loads = 0;

// The store keeps ScheduledTransfers on its prototype (an inherited member).
class DownloadsStore {
  constructor(page) {
    this.m_DownloadItems = page.items ?? [];
    if (page.overview !== undefined) this.CurrentViewingDownloadOverview = page.overview;
    if (page.clientId !== undefined) this.CurrentViewingRemoteClientID = page.clientId;
  }
  get ScheduledTransfers() {
    return [];
  }
  RegisterForDownloadItemsUpdate() {}
}

const store = new DownloadsStore(layout);

function setPage(page) {
  if ('items' in page) store.m_DownloadItems = page.items;
  if ('overview' in page) store.CurrentViewingDownloadOverview = page.overview;
  if ('clientId' in page) store.CurrentViewingRemoteClientID = page.clientId;
}

// Modules before the store's: ones that throw when loaded, exports that are
// not objects, look-alikes that fail the store test, a member that throws
// when read.
const modules = {
  101: () => {
    throw new Error('module failed to initialise');
  },
  102: () => 42,
  103: () => ({ m_DownloadItems: [], ScheduledTransfers: [], RegisterForDownloadItemsUpdate: 'not a function' }),
  104: () => {
    const e = { plain: 1 };
    Object.defineProperty(e, 'explodes', {
      enumerable: true,
      get() {
        throw new Error('getter failed');
      },
    });
    return e;
  },
};
if (layout.store === 'exports') modules[200] = () => store;
else if (layout.store !== 'none') modules[200] = () => ({ other: {}, Downloads: store });

function loader(id) {
  loads += 1;
  return modules[id]();
}
loader.m = modules;

const window = {
  SteamClient: {
    Downloads: {
      ResumeAppUpdate(appId, clientId) {
        calls.push({ fn: 'ResumeAppUpdate', appId, clientId });
        if (appId === layout.resumeThrowsFor) throw new Error('resume failed');
      },
      PauseAppUpdate(appId, clientId) {
        calls.push({ fn: 'PauseAppUpdate', appId, clientId });
      },
    },
  },
};
if (layout.store !== 'no-bundle') {
  const chunks = [];
  chunks.push = (chunk) => {
    if (layout.store !== 'no-callback') chunk[2](loader);
    return Array.prototype.push.call(chunks, chunk);
  };
  window.webpackChunksteamui = chunks;
}
window.window = window;
const context = vm.createContext(window);

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', async (line) => {
  const request = JSON.parse(line);
  if (request.page) setPage(request.page);
  const answer = { exception: null };
  try {
    const result = await vm.runInContext(request.expression, context);
    if (result !== undefined) answer.value = JSON.parse(JSON.stringify(result) ?? 'null');
  } catch (e) {
    answer.exception = String(e && e.message);
  }
  answer.calls = calls;
  answer.loads = loads;
  process.stdout.write(JSON.stringify(answer) + '\n');
});
