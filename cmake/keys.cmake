# The updater's public key, compiled into velmor_shell (cmake/assets.cmake) and
# returned by velmor::shell::updater_public_key(). Include from src/shell.
#
#   release hosts: the committed release key, cmake/release-updater-pubkey.b64. Its
#     secret key is kept off the repository by whoever signs releases.
#   dev hosts: a key pair of the build tree's own, made once by velmor-release keygen into
#     ${CMAKE_BINARY_DIR}/dev-keys/ (the target velmor_dev_updater_keys makes it), so
#     that local tools and tests can sign updates the dev build accepts.
#
# Sets:
#   VELMOR_UPDATER_PUBKEY_FILE      file with the 152-character public key setting
#   VELMOR_DEV_UPDATER_KEY          (global) dev secret key file; empty for release hosts
#   VELMOR_DEV_UPDATER_PUBKEY_FILE  (global) dev public key setting; empty for release hosts

if(VELMOR_HOSTS STREQUAL "release")
  set(VELMOR_UPDATER_PUBKEY_FILE ${PROJECT_SOURCE_DIR}/cmake/release-updater-pubkey.b64)
  if(NOT EXISTS ${VELMOR_UPDATER_PUBKEY_FILE})
    message(FATAL_ERROR "the release updater public key ${VELMOR_UPDATER_PUBKEY_FILE} is missing")
  endif()
  set(VELMOR_DEV_UPDATER_KEY "" CACHE INTERNAL "Secret key of the dev build's updater key pair")
  set(VELMOR_DEV_UPDATER_PUBKEY_FILE "" CACHE INTERNAL "Public key setting of the dev build's updater key pair")
else()
  set(_velmor_dev_keys ${CMAKE_BINARY_DIR}/dev-keys)
  set(VELMOR_UPDATER_PUBKEY_FILE ${_velmor_dev_keys}/release.pubkey.b64)
  set(VELMOR_DEV_UPDATER_KEY ${_velmor_dev_keys}/release.key
    CACHE INTERNAL "Secret key of the dev build's updater key pair")
  set(VELMOR_DEV_UPDATER_PUBKEY_FILE ${VELMOR_UPDATER_PUBKEY_FILE}
    CACHE INTERNAL "Public key setting of the dev build's updater key pair")
  # The files are named for the minisign key format that velmor-release writes; key
  # files of the tool before it have other names and are left alone.
  # velmor-release is named only as the COMMAND, not in DEPENDS: rebuilding the tool
  # must not replace a key pair that local update servers may already sign with.
  add_custom_command(
    OUTPUT ${_velmor_dev_keys}/release.pub ${_velmor_dev_keys}/release.key ${_velmor_dev_keys}/release.pubkey.b64
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_velmor_dev_keys}
    COMMAND velmor-release keygen --force --unencrypted ${_velmor_dev_keys}/release
    COMMENT "Generating the development updater key pair"
    VERBATIM)
  add_custom_target(velmor_dev_updater_keys
    DEPENDS ${_velmor_dev_keys}/release.pub ${_velmor_dev_keys}/release.key ${_velmor_dev_keys}/release.pubkey.b64)
  unset(_velmor_dev_keys)
endif()
