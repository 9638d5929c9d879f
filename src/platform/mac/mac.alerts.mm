#include "platform/mac/mac.alerts.h"

#import <AppKit/AppKit.h>
#import <Security/Security.h>
#import <UserNotifications/UserNotifications.h>
#include <mach-o/dyld.h>
#include <objc/runtime.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "platform/mac/mac.app_bundle.h"
#include "platform/thread_check.h"

namespace velmor::platform::mac {
namespace {

// The program's listener, for the life of the process; the methods added below reach it
// from the system's callbacks, which carry no context of ours.
std::shared_ptr<AlertEvents>& events() {
  static auto* held = new std::shared_ptr<AlertEvents>();
  return *held;
}

// The permission answers still owed. Emptied when the loop ends, so that a prompt left
// open holds no task of the program's.
std::mutex pending_mu;
std::vector<std::shared_ptr<OnceFunction<void(bool)>>>& pending() {
  static auto* held = new std::vector<std::shared_ptr<OnceFunction<void(bool)>>>();
  return *held;
}

constexpr const char* did_register_selector = "application:didRegisterForRemoteNotificationsWithDeviceToken:";
constexpr const char* did_fail_selector = "application:didFailToRegisterForRemoteNotificationsWithError:";
constexpr const char* app_delegate_method_types = "v@:@@";
constexpr const char* will_present_selector = "userNotificationCenter:willPresentNotification:withCompletionHandler:";
constexpr const char* did_receive_selector =
    "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";
constexpr const char* center_delegate_method_types = "v@:@@@?";

void did_register(id, SEL, NSApplication*, NSData* token) {
  // No copy before the program has looked at the length.
  if (auto& e = events()) e->token_received({static_cast<const std::uint8_t*>(token.bytes), token.length});
}

void did_fail(id, SEL, NSApplication*, NSError*) {
  if (auto& e = events()) e->registration_failed();  // the error is not read
}

// The style as the system's option bits: on screen, sound, badge.
template <typename Options>
Options options_of(AlertStyle style, Options show, Options sound, Options badge) {
  return (style.show ? show : 0) | (style.sound ? sound : 0) | (style.badge ? badge : 0);
}

UNNotificationPresentationOptions presentation_options(AlertStyle style) {
  return options_of<UNNotificationPresentationOptions>(style, UNNotificationPresentationOptionBanner,
                                                       UNNotificationPresentationOptionSound,
                                                       UNNotificationPresentationOptionBadge);
}

UNAuthorizationOptions authorization_options(AlertStyle style) {
  return options_of<UNAuthorizationOptions>(style, UNAuthorizationOptionAlert, UNAuthorizationOptionSound,
                                            UNAuthorizationOptionBadge);
}

void will_present(id, SEL, UNUserNotificationCenter*, UNNotification*,
                  void (^done)(UNNotificationPresentationOptions)) {
  auto& e = events();
  done(e ? presentation_options(e->style_in_front()) : 0);
}

void did_receive(id, SEL, UNUserNotificationCenter*, UNNotificationResponse* response, void (^done)(void)) {
  // Every response counts, whatever action the user chose.
  static NSString* const route_key = @"route";
  id value = [response.notification.request.content.userInfo objectForKey:route_key];
  std::optional<std::string> route;
  if ([value isKindOfClass:[NSString class]]) route = std::string([(NSString*)value UTF8String]);
  if (auto& e = events()) e->alert_opened(std::move(route));
  done();
}

// The published class name run together with the application's version, so that
// another version's class in the same process never stands in for this one.
std::string center_delegate_class_name(const std::string& version) {
  return "velmor::mac_push::NotificationDelegate" + version;
}

// Once per process. When the name is taken already, the class of that name is used;
// when there is neither, the process stops.
Class center_delegate_class(const std::string& version) {
  const std::string name = center_delegate_class_name(version);
  if (Class cls = objc_allocateClassPair([NSObject class], name.c_str(), 0)) {
    for (const char* protocol : {"NSObject", "UNUserNotificationCenterDelegate"}) {
      if (Protocol* p = objc_getProtocol(protocol)) class_addProtocol(cls, p);  // unknown ones are skipped
    }
    class_addMethod(cls, sel_registerName(will_present_selector), (IMP)will_present, center_delegate_method_types);
    class_addMethod(cls, sel_registerName(did_receive_selector), (IMP)did_receive, center_delegate_method_types);
    objc_registerClassPair(cls);
    return cls;
  }
  if (Class existing = objc_getClass(name.c_str())) return existing;
  diag("the notification delegate class " + name + " can be neither registered nor found");
  std::abort();
}

std::string utf8_of(CFStringRef text) {
  std::string out;
  const CFIndex length = CFStringGetLength(text);
  for (CFIndex done = 0; done < length;) {
    UInt8 chunk[32];
    CFIndex used = 0;
    const CFIndex converted = CFStringGetBytes(text, CFRangeMake(done, length - done), kCFStringEncodingUTF8,
                                               0, false, chunk, sizeof chunk, &used);
    if (converted == 0) {
      out += "\xEF\xBF\xBD";  // a character that cannot be converted
      done += 1;
      continue;
    }
    out.append(reinterpret_cast<const char*>(chunk), used);
    done += converted;
  }
  return out;
}

}  // namespace

bool Alerts::alerts_available() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return false;
  path.resize(std::strlen(path.c_str()));
  return is_in_app_bundle(path);
}

bool Alerts::signed_for_push() {
  SecTaskRef task = SecTaskCreateFromSelf(kCFAllocatorDefault);
  if (!task) return false;
  CFStringRef key = CFStringCreateWithBytesNoCopy(kCFAllocatorDefault, (const UInt8*)push_entitlement,
                                                  std::strlen(push_entitlement), kCFStringEncodingUTF8, false,
                                                  kCFAllocatorNull);
  CFTypeRef value = key ? SecTaskCopyValueForEntitlement(task, key, nullptr) : nullptr;
  const bool production = value && CFGetTypeID(value) == CFStringGetTypeID() &&
                          is_production_push_environment(utf8_of((CFStringRef)value));
  if (value) CFRelease(value);
  if (key) CFRelease(key);
  CFRelease(task);
  return production;
}

bool Alerts::listen(std::shared_ptr<AlertEvents> listener) {
  check_main_thread("mac::Alerts::listen");
  id delegate = [NSApp delegate];
  if (!delegate) return false;
  Class cls = object_getClass(delegate);
  // Both additions are tried; a class that has either method already keeps its own.
  const bool token = class_addMethod(cls, sel_registerName(did_register_selector), (IMP)did_register,
                                     app_delegate_method_types);
  const bool failure = class_addMethod(cls, sel_registerName(did_fail_selector), (IMP)did_fail,
                                       app_delegate_method_types);
  if (!token || !failure) return false;
  events() = std::move(listener);
  // Kept for the life of the process in a main-thread slot: the centre holds its
  // delegate weakly.
  static id center_delegate = nil;
  [center_delegate release];
  center_delegate = [[center_delegate_class(version_) alloc] init];
  UNUserNotificationCenter.currentNotificationCenter.delegate = center_delegate;
  return true;
}

void Alerts::request_permission(AlertStyle style, OnceFunction<void(bool)> done) {
  check_main_thread("mac::Alerts::request_permission");
  auto held = std::make_shared<OnceFunction<void(bool)>>(std::move(done));
  {
    std::lock_guard lock(pending_mu);
    pending().push_back(held);
  }
  std::weak_ptr<OnceFunction<void(bool)>> weak = held;
  [UNUserNotificationCenter.currentNotificationCenter
      requestAuthorizationWithOptions:authorization_options(style)
                    completionHandler:^(BOOL granted, NSError* error) {
                      std::shared_ptr<OnceFunction<void(bool)>> answer;
                      {
                        std::lock_guard lock(pending_mu);
                        answer = weak.lock();
                        std::erase(pending(), answer);
                      }
                      if (answer && *answer) std::move (*answer)(granted && !error);
                    }];
}

void Alerts::register_for_token() {
  check_main_thread("mac::Alerts::register_for_token");
  [NSApp registerForRemoteNotifications];
}

void Alerts::unregister() {
  check_main_thread("mac::Alerts::unregister");
  [NSApp unregisterForRemoteNotifications];
}

void Alerts::drop_pending_permissions() {
  std::vector<std::shared_ptr<OnceFunction<void(bool)>>> dropped;
  std::lock_guard lock(pending_mu);
  dropped.swap(pending());
}

}  // namespace velmor::platform::mac
