/*
 * Hooks two signals of the web view. A page navigation goes ahead only when its target passes
 * is_app_origin, and a request for a new window is ignored outright. Returning TRUE tells WebKit
 * the decision is already made.
 */
#include "platform/gtk/navigation_policy.hpp"

#include "platform/app_description.hpp"

namespace tessaline::platform {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // A request without an address counts as foreign and is refused too.
    if (!uri || !is_app_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Navigations inside the origin and the other decision types get WebKit's default handling.
  return FALSE;
}

// No new web view is ever made for the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
}

}  // namespace tessaline::platform
