// The fixture web application's page. Written for the tests and the
// demonstration run: every bridge of the desktop client, progress bars fed
// by the pushed transfer events, and the scenario a test sets.
#include "bv-emulator/FixtureApp.h"

namespace bv_emulator {

namespace {

// Chosen or dropped files pass through takeFiles() to upload(), whose steps each wait for the one
// before: bucket, createGroup, queueFiles, markQueue. The queue step pairs bucket.files[i] with
// state.files[i], so both lists must keep one order. A pushed COMPLETED event for that bucket
// starts download(), unless autoTransfer is false or a download group already exists. Group events
// are reported only when the status changes, and file events only when they are not TRANSFERRING,
// so that progress updates do not flood the log. The text must not contain the raw string's
// closing delimiter, which would end the literal early.
const char kPage[] = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Brivane fixture</title>
<style>
  body { font-family: sans-serif; margin: 0; background: #f4f6f8; color: #25313c; }
  header { background: #2f7fd1; color: #fff; padding: 12px 20px; font-size: 18px; }
  main { display: grid; grid-template-columns: 1fr 1fr; gap: 16px; padding: 16px 20px; }
  section { background: #fff; border-radius: 8px; padding: 12px 16px; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
  h2 { font-size: 15px; margin: 0 0 8px; }
  button { margin: 2px 4px 2px 0; }
  #drop { border: 2px dashed #9fb3c8; border-radius: 8px; padding: 18px; text-align: center; color: #5b6b7b; }
  .bar { height: 10px; background: #e3e9ef; border-radius: 5px; overflow: hidden; margin: 4px 0 8px; }
  .bar > div { height: 100%; width: 0; background: #35a854; transition: width .2s; }
  .row { font-size: 13px; }
  #log { font: 12px monospace; white-space: pre-wrap; max-height: 180px; overflow: auto; grid-column: 1 / 3; }
</style>
</head>
<body>
<header>Brivane &mdash; fixture web application <span id="route"></span></header>
<main>
  <section>
    <h2>Send files</h2>
    <div id="drop">Drop files here, or <button id="choose">choose files</button><button id="folder">a folder</button></div>
    <p><button id="upload" disabled>Upload to a new bucket</button>
       <button id="pauseUp">Pause</button><button id="resumeUp">Resume</button><button id="cancelUp">Cancel</button></p>
    <div id="uploads"></div>
  </section>
  <section>
    <h2>Receive files</h2>
    <p><button id="download" disabled>Download the bucket</button>
       <button id="pauseDown">Pause</button><button id="resumeDown">Resume</button><button id="cancelDown">Cancel</button></p>
    <div id="downloads"></div>
    <p><button id="copy" disabled>Copy link</button><button id="notify">Notify</button>
       <button id="sleepOn">Prevent sleep</button><button id="sleepOff">Allow sleep</button></p>
    <p><input id="query" placeholder="Search contacts"><button id="search">Search</button></p>
    <div id="contacts" class="row"></div>
  </section>
  <section id="log"></section>
</main>
<script>
(function() {
  var state = {files: [], bucket: null, uploadGroup: null, downloadGroup: null, scenario: {},
               uploadStatus: '', downloadStatus: '', ready: false};
  var $ = function(id) { return document.getElementById(id); };

  function report(text) {
    $('log').textContent += text + '\n';
    fetch('/fixture/report', {method: 'POST', body: text}).catch(function() {});
  }

  function bridge(name, method, parameters) {
    return new Promise(function(resolve, reject) {
      if (typeof window[name] !== 'function') return reject({code: -2, message: 'no bridge ' + name});
      window[name]({request: JSON.stringify({method: method, parameters: parameters || {}}),
        onSuccess: function(r) { try { resolve(JSON.parse(r)); } catch (e) { resolve(r); } },
        onFailure: function(code, message) { reject({code: code, message: message}); }});
    });
  }
  var failed = function(what) { return function(e) { report('error ' + what + ' ' + (e && e.code) + ' ' + (e && e.message)); }; };

  // The desktop client navigates inside the application through this.
  window.Backbone = {history: {navigate: function(path) {
    $('route').textContent = path;
    report('navigate ' + path);
  }}};

  function bar(container, key, label) {
    var id = 'bar-' + key.replace(/[^a-zA-Z0-9]/g, '_');
    var row = $(id);
    if (!row) {
      row = document.createElement('div');
      row.id = id;
      row.className = 'row';
      row.innerHTML = '<span></span><div class="bar"><div></div></div>';
      $(container).appendChild(row);
    }
    row.firstChild.textContent = label;
    return row.lastChild.firstChild;
  }

  function takeFiles(result, how) {
    if (!result || !result.files) return;
    state.files = result.files;
    report(how + ' ' + result.files.length + ' complete=' + !!result.complete + ' defer=' + !!result.defer);
    $('uploads').innerHTML = '';
    result.files.forEach(function(f) { bar('uploads', f.name, f.name + ' (' + f.size + ' bytes)'); });
    $('upload').disabled = result.files.length === 0;
    if (state.scenario.autoTransfer !== false && result.files.length) upload();
  }
  window._fileHandleChooser_handleDropFiles = function(result) { takeFiles(result, 'dropped'); };
  window.addEventListener('dragover', function(e) { e.preventDefault(); });
  window.addEventListener('drop', function(e) {
    e.preventDefault();
    bridge('fileHandleChooserBridge_IPC', 'handleDrop').then(function(r) { takeFiles(r, 'dropped-on-page'); },
                                                            failed('handleDrop'));
  });

  function upload() {
    var files = state.files.map(function(f) { return {name: f.name, size: f.size}; });
    var configured = state.scenario.uploadThrottle
        ? bridge('uploadManagerBridge_IPC', 'setConfiguration', {throttleBytesPerSecond: state.scenario.uploadThrottle})
        : Promise.resolve();
    configured.then(function() {
      return fetch('/fixture/bucket', {method: 'POST', body: JSON.stringify({files: files})});
    })
      .then(function(r) { return r.json(); })
      .then(function(bucket) {
        state.bucket = bucket;
        return bridge('uploadManagerBridge_IPC', 'createGroup', {bucketId: bucket.bucketId, bucketType: bucket.bucketType,
                      token: bucket.token, tokenExpires: bucket.tokenExpires});
      })
      .then(function(group) {
        if (!group || group.id === null) throw {code: 0, message: 'no upload group'};
        state.uploadGroup = group.id;
        report('upload-created ' + group.id + ' ' + state.bucket.bucketId);
        var queued = state.bucket.files.map(function(f, i) {
          return {id: f.id, fileURL: state.files[i].fileURL, uploadDetails: f.uploadDetails};
        });
        return bridge('uploadManagerBridge_IPC', 'queueFiles', {groupId: group.id, files: queued});
      })
      .then(function() { return bridge('uploadManagerBridge_IPC', 'markQueue', {groupId: state.uploadGroup}); })
      .then(function() {
        report('upload-marked ' + state.uploadGroup);
        $('copy').disabled = false; $('download').disabled = false;
      })
      .catch(failed('upload'));
  }

  function download() {
    var b = state.bucket;
    if (!b) return;
    fetch('/fixture/bucket/' + encodeURIComponent(b.bucketId) + '?token=' + encodeURIComponent(b.token))
      .then(function(r) { return r.json(); })
      .then(function(details) {
        state.downloadFiles = details.files;
        $('downloads').innerHTML = '';
        details.files.forEach(function(f) { bar('downloads', f.path, f.path); });
        return bridge('downloadManagerBridge_IPC', 'createGroup', {bucketId: b.bucketId, bucketType: b.bucketType,
                      token: b.token, tokenExpires: b.tokenExpires, summary: 'fixture-' + b.bucketId,
                      autoDownload: state.scenario.chooseFolder ? false : true});
      })
      .then(function(group) {
        if (!group || group.id === null) throw {code: 0, message: 'no download group'};
        state.downloadGroup = group.id;
        report('download-created ' + group.id);
        return bridge('downloadManagerBridge_IPC', 'queueFiles', {groupId: group.id, files: state.downloadFiles});
      })
      .catch(failed('download'));
  }

  function groupEvent(kind, s) {
    var status = s.type;
    var fill = bar(kind === 'upload' ? 'uploads' : 'downloads', 'group-' + kind, kind + ' ' + status + ' ' +
                   Math.round(s.percentTransferred || 0) + '%');
    fill.style.width = (s.percentTransferred || 0) + '%';
    if (state[kind + 'Status'] !== status) {
      state[kind + 'Status'] = status;
      report(kind + '-group ' + status + ' ' + s.bucketId);
    }
    if (kind === 'upload' && status === 'COMPLETED' && state.scenario.autoTransfer !== false &&
        state.downloadGroup === null && state.bucket && s.bucketId === state.bucket.bucketId) {
      download();
    }
  }
  function fileEvent(kind, s) {
    var list = kind === 'upload' ? state.bucket && state.bucket.files : state.downloadFiles;
    var name = s.fileId;
    (list || []).forEach(function(f) { if (f.id === s.fileId) name = f.name || f.path; });
    var pct = s.state ? s.state.percentTransferred : 0;
    bar(kind === 'upload' ? 'uploads' : 'downloads', name, name + ' ' + s.type + ' ' + Math.round(pct) + '%')
      .style.width = pct + '%';
    if (s.type !== 'TRANSFERRING') report(kind + '-file ' + s.type + ' ' + s.fileId);
  }
  window._uploadManager_groupStateChanged = function(s) { groupEvent('upload', s); };
  window._uploadManager_fileStateChanged = function(s) { fileEvent('upload', s); };
  window._downloadManager_groupStateChanged = function(s) { groupEvent('download', s); };
  window._downloadManager_fileStateChanged = function(s) { fileEvent('download', s); };

  function groupCall(bridgeName, method, key) {
    return function() {
      if (state[key] === null) return;
      bridge(bridgeName, method, {groupId: state[key]}).then(function() { report(method + ' ' + state[key]); },
                                                           failed(method));
    };
  }
  $('pauseUp').onclick = groupCall('uploadManagerBridge_IPC', 'pauseGroup', 'uploadGroup');
  $('resumeUp').onclick = groupCall('uploadManagerBridge_IPC', 'resumeGroup', 'uploadGroup');
  $('cancelUp').onclick = groupCall('uploadManagerBridge_IPC', 'cancelGroup', 'uploadGroup');
  $('pauseDown').onclick = groupCall('downloadManagerBridge_IPC', 'pauseGroup', 'downloadGroup');
  $('resumeDown').onclick = groupCall('downloadManagerBridge_IPC', 'resumeGroup', 'downloadGroup');
  $('cancelDown').onclick = groupCall('downloadManagerBridge_IPC', 'cancelGroup', 'downloadGroup');
  $('upload').onclick = upload;
  $('download').onclick = download;
  $('choose').onclick = function() {
    bridge('fileHandleChooserBridge_IPC', 'selectFiles').then(function(r) { takeFiles(r, 'chosen'); },
                                                             failed('selectFiles'));
  };
  $('folder').onclick = function() {
    bridge('fileHandleChooserBridge_IPC', 'selectFolder').then(function(r) { takeFiles(r, 'chosen'); },
                                                              failed('selectFolder'));
  };
  $('copy').onclick = function() {
    var link = location.origin + '/download/' + (state.bucket ? state.bucket.bucketId : '');
    bridge('nativeAppBridge_IPC', 'copyToClipboard', {value: link}).then(function() { report('copied'); },
                                                                      failed('copy'));
  };
  $('notify').onclick = function() {
    bridge('eventNotificationBridge_IPC', 'handleEvent',
           {properties: {title: 'Brivane', message: 'Your files are on their way', url: location.href}})
      .then(function() { report('notified'); }, failed('notify'));
  };
  $('sleepOn').onclick = function() { bridge('nativeAppBridge_IPC', 'startPreventingSleep').then(function() { report('sleep-held'); }); };
  $('sleepOff').onclick = function() { bridge('nativeAppBridge_IPC', 'stopPreventingSleep').then(function() { report('sleep-released'); }); };
  $('search').onclick = function() {
    bridge('addressBookSearchManagerBridge_IPC', 'search', {query: $('query').value}).then(function(list) {
      $('contacts').textContent = (list || []).map(function(c) { return (c.name || '') + ' <' + c.email + '>'; }).join(', ');
      report('contacts ' + (list || []).length);
    }, failed('search'));
  };

  // The scenario a test asked for, then the start-up report.
  function play(s) {
    state.scenario = s;
    var names = Object.getOwnPropertyNames(window).filter(function(n) { return /_IPC$/.test(n); }).sort();
    report('bridges ' + names.join(','));
    if (s.beforeunload) window.addEventListener('beforeunload', function(e) { e.preventDefault(); e.returnValue = 'stay'; });
    var times = s.readyTimes || 1;
    var ready = function(n) {
      if (n === 0) return afterReady(s);
      bridge('nativeAppBridge_IPC', 'onAppReady').then(function() { report('ready'); ready(n - 1); }, failed('onAppReady'));
    };
    ready(times);
  }
  function afterReady(s) {
    if (s.prompt) report('prompt ' + JSON.stringify(window.prompt('Name?', 'default')));
    if (s.probes) {
      var frame = document.createElement('iframe');
      frame.src = s.probes + '/fixture/probe?from=iframe';
      document.body.appendChild(frame);
      window.open('/fixture/probe?from=popup', '_blank');
    }
    // One navigation at a time: a second one started while the first is
    // still pending makes chromium drop the first before anyone is asked
    // about it. The test lets the next one go ("navigateStep") once it has
    // seen the outcome of this one.
    var urls = s.navigate || [];
    var go = function(i) {
      if (i >= urls.length) return;
      report('going ' + urls[i]);
      location.href = urls[i];
      var poll = function(tries) {
        fetch('/fixture/scenario').then(function(r) { return r.json(); }).then(function(now) {
          if ((now.navigateStep || 0) > i) return go(i + 1);
          if (tries > 0) setTimeout(function() { poll(tries - 1); }, 50);
        }, function() { if (tries > 0) setTimeout(function() { poll(tries - 1); }, 50); });
      };
      poll(1200);
    };
    go(0);
    if (s.exit) bridge('nativeAppBridge_IPC', 'onAppExit').then(function() { report('exit-asked'); });
  }
  fetch('/fixture/scenario').then(function(r) { return r.json(); }).then(play, function() { play({}); });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// Once loaded, the page fetches the scenario, or uses an empty one if that fails. play() calls
// onAppReady readyTimes times, one after another, and only then does afterReady() run the prompt,
// probes, navigations and exit request. After navigating to urls[i] the page polls until
// navigateStep exceeds i, so a value of 1 releases the second address. It retries up to 1200
// times, 50 ms apart, which is at least 60 seconds, and then leaves the remaining addresses alone.
// Renaming a scenario field here therefore also affects the tests that set it.
const std::string& fixturePageHtml() {
  // Built from the literal on the first call and shared by later ones. C++ guarantees that a local
  // static is initialized once even if several threads arrive together, so requests served at the
  // same time need no lock here. The constructor reads up to the first zero byte, so the page must
  // not contain one.
  static const std::string page(kPage);
  // The string is static, so the reference stays valid after the call and fixturePage() can pass
  // it on without making a copy of the page for each request.
  return page;
}

}  // namespace bv_emulator
