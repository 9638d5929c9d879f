#include "page_commands.h"

#include "alerts/messages.h"
#include "alerts/registration.h"
#include "alerts/routing.h"
#include "bridge/auth_callback_state.h"
#include "bridge/external_links.h"
#include "menu/login_item.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace velmor {

bridge::Dispatcher page_command_dispatcher(rt::Runtime& runtime) {
  using bridge::Invocation;
  using platform::Reply;
  // Neither login item command fails; this is only what a body that throws would answer.
  constexpr const char* login_item_fault = "open at login unavailable";
  bridge::Dispatcher dispatcher(runtime);
  dispatcher.attach(shell::page_command_row("velmor_window_drag"), {bridge::window_drag, bridge::window_unavailable});
  dispatcher.attach(shell::page_command_row("velmor_window_zoom"), {bridge::window_zoom, bridge::window_unavailable});
  dispatcher.attach(shell::page_command_row("velmor_open_external"),
                    {[](const Invocation& i) {
                       return bridge::open_external(i.app.services().browser, i.string_argument());
                     },
                     std::string(bridge::address_not_allowed)});
  dispatcher.attach(shell::page_command_row("velmor_take_auth_callback"),
                    {[](const Invocation& i) {
                       return bridge::take_auth_callback(i.app.state<bridge::AuthCallbackState>().get());
                     },
                     std::string(bridge::auth_callback_unavailable)});
  dispatcher.attach(shell::page_command_row("velmor_login_item_get"),
                    {[](const Invocation& i) {
                       return Reply::success(menu::login_item_enabled(i.app.services().login_items));
                     },
                     login_item_fault});
  // Answered from the update check's network thread when the server has spoken.
  dispatcher.attach(shell::page_command_row("velmor_update_check"),
                    {nullptr, "the update check could not run",
                     [&runtime](const Invocation& i, platform::Responder& responder) {
                       updates::check_command(i.app, runtime, std::move(responder));
                     }});
  // Answered only on failure: a successful install restarts the application instead.
  dispatcher.attach(shell::page_command_row("velmor_update_install"),
                    {nullptr, "the update install could not run",
                     [&runtime](const Invocation& i, platform::Responder& responder) {
                       updates::install_command(i.app, runtime, std::move(responder));
                     }});
  dispatcher.attach(shell::page_command_row("velmor_login_item_set"),
                    {[](const Invocation& i) {
                       return Reply::success(menu::set_login_item_for_page(i.app, i.bool_argument()));
                     },
                     login_item_fault});
  dispatcher.attach(shell::page_command_row("push_enable"),
                    {[](const Invocation& i) { return alerts::push_enable(i.app); }, alerts::unavailable});
  dispatcher.attach(shell::page_command_row("push_disable"),
                    {[](const Invocation& i) { return alerts::push_disable(i.app); }, alerts::unavailable});
  dispatcher.attach(shell::page_command_row("notification_listener_ready"),
                    {[](const Invocation& i) { return alerts::notification_listener_ready(i.app); },
                     alerts::unavailable});
  return dispatcher;
}

}  // namespace velmor
