/*
 * Ties each page command's table row to the code that carries it out and returns the finished
 * dispatcher. A body comes in one of two forms: the first slot holds a function that returns its
 * reply at once, while a null there means the third slot's function takes the responder and
 * answers through it, possibly much later. The text between them is the answer for a body that
 * throws. The bodies outlive this call, so they capture the parts they use and not `targets`
 * itself.
 */
#include "page_commands.h"

#include "alerts/messages.h"
#include "alerts/registration.h"
#include "alerts/routing.h"
#include "bridge/external_links.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace velmor {

bridge::Dispatcher page_command_dispatcher(const PageCommandTargets& targets) {
  using bridge::Invocation;
  using platform::Reply;
  // Neither login item command fails; this is only what a body that throws would answer.
  constexpr const char* login_item_fault = "open at login unavailable";
  bridge::Dispatcher dispatcher(targets.runtime);
  // A capture by reference of this local reference binds to the windows object behind it, so the
  // bodies stay valid after this function returns.
  platform::Windows& windows = targets.windows;
  dispatcher.attach(shell::page_command_row("velmor_window_drag"),
                    {[&windows](const Invocation&) { return bridge::window_drag(windows); }, bridge::window_unavailable});
  dispatcher.attach(shell::page_command_row("velmor_window_zoom"),
                    {[&windows](const Invocation&) { return bridge::window_zoom(windows); }, bridge::window_unavailable});
  // Answered once the launcher has ended, from the main loop.
  dispatcher.attach(shell::page_command_row("velmor_open_external"),
                    {nullptr, std::string(bridge::address_not_allowed),
                     [&browser = targets.browser](const Invocation& i, platform::Responder& responder) {
                       // The responder arrives by reference and is moved on, because the answer
                       // comes after this body has returned.
                       bridge::open_external(browser, i.string_argument(), std::move(responder));
                     }});
  dispatcher.attach(shell::page_command_row("velmor_take_auth_callback"),
                    {[&store = targets.auth_callbacks](const Invocation&) { return bridge::take_auth_callback(store); },
                     std::string(bridge::auth_callback_unavailable)});
  // The captured context is a struct of references: its copy still reaches the same login item
  // service and check item. Inside the body `menu::` names the namespace, since a variable is not
  // considered before `::`.
  dispatcher.attach(shell::page_command_row("velmor_login_item_get"),
                    {[menu = targets.menu](const Invocation&) {
                       return Reply::success(menu::login_item_enabled(menu.login_items));
                     },
                     login_item_fault});
  dispatcher.attach(shell::page_command_row("velmor_login_item_set"),
                    {[menu = targets.menu](const Invocation& i) {
                       // The reply is a success even when the system refuses, so the page has to
                       // read the value: asked for true while the item is off, with registration
                       // failing, it gets false.
                       return Reply::success(menu::set_login_item_for_page(menu, i.bool_argument()));
                     },
                     login_item_fault});
  // Answered from the update check's network thread when the server has spoken.
  dispatcher.attach(shell::page_command_row("velmor_update_check"),
                    {nullptr, "the update check could not run",
                     [&updates = targets.updates](const Invocation&, platform::Responder& responder) {
                       updates::check_command(updates, std::move(responder));
                     }});
  // Answered only on failure: a successful install restarts the application instead.
  dispatcher.attach(shell::page_command_row("velmor_update_install"),
                    {nullptr, "the update install could not run",
                     [&updates = targets.updates](const Invocation&, platform::Responder& responder) {
                       updates::install_command(updates, std::move(responder));
                     }});
  // Answered when the user, the push service or the deadline has spoken.
  dispatcher.attach(shell::page_command_row("push_enable"),
                    {nullptr, alerts::unavailable, [push = targets.push](const Invocation&, platform::Responder& responder) {
                       alerts::push_enable(push, std::move(responder));
                     }});
  dispatcher.attach(shell::page_command_row("push_disable"),
                    {nullptr, alerts::unavailable, [push = targets.push](const Invocation&, platform::Responder& responder) {
                       alerts::push_disable(push, std::move(responder));
                     }});
  // The copied shared pointer keeps the alerts object alive as long as the dispatcher holds this
  // body, which makes the dereference valid.
  dispatcher.attach(shell::page_command_row("notification_listener_ready"),
                    {[push = targets.push](const Invocation&) { return alerts::notification_listener_ready(*push); },
                     alerts::unavailable});
  return dispatcher;
}

}  // namespace velmor
