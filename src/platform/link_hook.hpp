// The page script that hands outside links to the system's opener: a primary-button click, not
// already handled, without Meta or Alt, on a link with target "_blank" or with Ctrl or Shift
// held, whose scheme is http:, https:, mailto: or tel:.
#pragma once

namespace tessaline::platform {

inline constexpr const char* kLinkHookScript = R"JS((function () {
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (err) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (h) h.postMessage(JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } }));
  });
})();)JS";

}  // namespace tessaline::platform
