# Host settings compiled into the program. The release profile names the product's
# hosts; the dev profile names development hosts of our own, port-less https origins
# like the product's, which the development set-up routes to a loopback server.
if(VELMOR_HOSTS STREQUAL "release")
  set(VELMOR_WEB_APP_HOST "app.velmor.ai")
  set(VELMOR_SITE_HOST "velmor.ai")
  set(VELMOR_SIGNIN_HOST "qzvmbnlrtkwpxhdsjyca.supabase.co")
  set(VELMOR_GOOGLE_AUTH_HOST "accounts.google.com")
  set(VELMOR_PAYMENT_HOSTS
    checkout.stripe.com billing.stripe.com connect.stripe.com dashboard.stripe.com
    express.stripe.com buy.stripe.com invoice.stripe.com pay.stripe.com)
elseif(VELMOR_HOSTS STREQUAL "dev")
  set(VELMOR_WEB_APP_HOST "app.velmor.test")
  set(VELMOR_SITE_HOST "site.velmor.test")
  set(VELMOR_SIGNIN_HOST "auth.velmor.test")
  set(VELMOR_GOOGLE_AUTH_HOST "accounts.velmor.test")
  set(VELMOR_PAYMENT_HOSTS
    checkout.pay.velmor.test billing.pay.velmor.test connect.pay.velmor.test
    dashboard.pay.velmor.test express.pay.velmor.test buy.pay.velmor.test
    invoice.pay.velmor.test hosted.pay.velmor.test)
  # The release that the dev server's update host offers the dev build: the next patch.
  math(EXPR _velmor_next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(VELMOR_DEV_RELEASE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_velmor_next_patch})
  unset(_velmor_next_patch)
else()
  message(FATAL_ERROR "VELMOR_HOSTS must be 'dev' or 'release', not '${VELMOR_HOSTS}'")
endif()

# Outside services named by the content security policy. They are the same in both
# profiles: the web app loads them directly.
set(VELMOR_PLAID_CDN_HOST "cdn.plaid.com")
set(VELMOR_PLAID_DOMAIN "plaid.com")
set(VELMOR_STRIPE_SCRIPT_HOST "js.stripe.com")
set(VELMOR_STRIPE_DOMAIN "stripe.com")
set(VELMOR_STRIPE_API_HOST "api.stripe.com")
set(VELMOR_STRIPE_3DS_HOST "hooks.stripe.com")
set(VELMOR_GOOGLE_FONTS_CSS_HOST "fonts.googleapis.com")
set(VELMOR_GOOGLE_FONTS_FILE_HOST "fonts.gstatic.com")
set(VELMOR_IPC_ORIGIN "http://ipc.localhost")

list(LENGTH VELMOR_PAYMENT_HOSTS _n)
if(NOT _n EQUAL 8)
  message(FATAL_ERROR "exactly eight payment hosts are expected")
endif()
set(VELMOR_PAYMENT_HOSTS_CXX "")
foreach(h IN LISTS VELMOR_PAYMENT_HOSTS)
  string(APPEND VELMOR_PAYMENT_HOSTS_CXX "\"${h}\", ")
endforeach()
