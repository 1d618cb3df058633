/*
 * Builds the JavaScript that gives a page its query functions and drop reports. The prologue opens
 * one function scope that holds the send helper, the table of pending queries and the id counter;
 * MakeBridgeScript adds define lines inside that scope, and the drop listener text closes it.
 * Calls leave the page as JSON with a kind k: "q" for a query, "c" for a cancel, "drop" for
 * dropped files. Answers come back through window.__bvRouterDeliver.
 */
#include "src/browser/bridge_script.h"

#include <cctype>
#include <set>

#include "src/common/bounded_json.h"

namespace bv_cef {

// The prologue spells this name out in its own text, so the two must change together.
const char kBridgeBinding[] = "__bvRouterCall";

namespace {

// Takes 1 to 128 characters, with no digit in front: "cefQuery2" passes, "2cef" and "a.b" do not.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The character tests of the C library are undefined for negative values, hence the cast.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!(std::isalpha(c) || c == '_' || c == '$' || (i > 0 && std::isdigit(c)))) return false;
  }
  return true;
}

// Runs once per document. The binding is taken and removed from window so
// that page scripts reach this side only through the functions below.
const char kPrologue[] = R"JS((function() {
  if (window.__bvRouterDeliver) return;
  var binding = window.__bvRouterCall;
  try { delete window.__bvRouterCall; } catch (e) {}
  var send = function(o) {
    var b = binding || window.__bvRouterCall;
    if (typeof b === 'function') b(JSON.stringify(o));
  };
  var pending = {};
  var nextId = 0;
  var define = function(name, fn) {
    Object.defineProperty(window, name, {value: fn, writable: false, enumerable: false, configurable: false});
  };
  define('__bvRouterDeliver', function(id, ok, a, b, done) {
    var p = pending[id];
    if (!p) return;
    if (done) delete pending[id];
    var fn = ok ? p.onSuccess : p.onFailure;
    if (typeof fn !== 'function') return;
    try { ok ? fn(a) : fn(a, b); } catch (e) { setTimeout(function() { throw e; }, 0); }
  });
  var query = function(q) {
    return function(o) {
      if (!o || typeof o !== 'object' || typeof o.request !== 'string')
        throw new TypeError('Invalid arguments: an object with a request text is expected');
      var id = ++nextId;
      pending[id] = {q: q, onSuccess: o.onSuccess, onFailure: o.onFailure};
      send({k: 'q', f: q, id: id, r: o.request, p: !!o.persistent});
      return id;
    };
  };
  var cancel = function(id) {
    var p = pending[id];
    if (!p) return false;
    delete pending[id];
    send({k: 'c', f: p.q, id: id});
    return true;
  };
)JS";

// Must come last, since it ends the scope that the prologue opened.
const char kDropListener[] = R"JS(
  if (window.top === window) {
    var dropped = [];
    define('__bvTakeDropped', function() { var d = dropped; dropped = []; return d; });
    window.addEventListener('drop', function(e) {
      // Only the user's own drops: a page can make up drop events.
      if (!e.isTrusted) return;
      var dt = e.dataTransfer;
      if (!dt || !dt.files || !dt.files.length) return;
      dropped = Array.prototype.slice.call(dt.files, 0, 1000);
      send({k: 'drop', f: '', n: dropped.length});
    }, true);
  }
})();
)JS";

}  // namespace

std::string MakeBridgeScript(const Json::Value& bridges) {
  std::string script = kPrologue;
  std::set<std::string> defined;
  if (bridges.isArray()) {
    for (const Json::Value& b : bridges) {
      std::string q = b["q"].isString() ? b["q"].asString() : "";
      std::string c = b["c"].isString() ? b["c"].asString() : "";
      // A q defined twice would make Object.defineProperty throw, as the first definition is not
      // configurable, and stop the rest of the script.
      if (!IsIdentifier(q) || !IsIdentifier(c) || q == c || defined.count(q)) continue;
      script += "  define(" + WriteJson(Json::Value(q)) + ", query(" + WriteJson(Json::Value(q)) + "));\n";
      defined.insert(q);
      // Several pairs may share one cancel name: cancel finds the query by its id and reports the
      // q stored with it.
      if (!defined.count(c)) {
        script += "  define(" + WriteJson(Json::Value(c)) + ", cancel);\n";
        defined.insert(c);
      }
    }
  }
  script += kDropListener;
  return script;
}

}  // namespace bv_cef
