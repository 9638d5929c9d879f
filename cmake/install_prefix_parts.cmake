# Part of `cmake --install`, beside the layout it installs in
# <prefix>/${VELMOR_INSTALL_FOLDER}: <prefix>/bin/velmor, a link to its program, made
# where nothing has that name or where that link is already ours (any other file there
# is not ours and is left alone); and polkit's action for its update helper.
set(_link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/velmor")
set(_target "../${VELMOR_INSTALL_FOLDER}/bin/velmor")
set(_was "")
if(IS_SYMLINK "${_link}")
  file(READ_SYMLINK "${_link}" _was)
endif()
if((NOT EXISTS "${_link}" AND NOT IS_SYMLINK "${_link}") OR _was STREQUAL _target)
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(CREATE_LINK "${_target}" "${_link}" SYMBOLIC)
  message(STATUS "Installing: ${_link} -> ${_target}")
else()
  message(WARNING "${_link} exists and is not Velmor's link to its program: it is left alone")
endif()

# polkit's action for the update helper (packaging/linux/ai.velmor.app.update.policy.in),
# naming the helper at its installed path: the approval then says "Update Velmor".
# polkit reads actions from /usr/share/polkit-1/actions; under another prefix the file
# is written all the same, for a packager to move.
set(_helper "${CMAKE_INSTALL_PREFIX}/${VELMOR_INSTALL_FOLDER}/lib/velmor/velmor-update-helper")
set(_policy "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions/ai.velmor.app.update.policy")
file(READ "${VELMOR_POLICY_TEMPLATE}" _text)
string(REPLACE "@VELMOR_UPDATE_HELPER@" "${_helper}" _text "${_text}")
if(IS_SYMLINK "${_policy}")
  message(WARNING "${_policy} is a link, not Velmor's file: it is left alone")
else()
  file(WRITE "${_policy}" "${_text}")
  message(STATUS "Installing: ${_policy}")
endif()
