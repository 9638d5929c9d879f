# Part of `cmake --install`: <prefix>/bin/velmor, a link to the program of the layout
# installed in <prefix>/${VELMOR_INSTALL_FOLDER}. Made where nothing has that name, or
# where that link is already ours; any other file there is not ours and is left alone.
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
