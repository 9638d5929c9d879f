# The installed layout of the Linux build: one relocatable folder, made in the build tree
# by velmor_linux_layout() and by `cmake --install <build> --prefix <prefix>` (in
# <prefix>/lib/ai.velmor.app, src/CMakeLists.txt):
#
#   bin/velmor                                        the program
#   lib/velmor/libvelmor-page-bridge.so               its web-process extension
#   lib/velmor/velmor-update-helper                   what an administrator's approval
#                                                     runs to update it where the user
#                                                     may not write
#   share/applications/ai.velmor.app.desktop          the desktop entry's template (Exec
#                                                     gets the absolute path at install)
#   share/icons/hicolor/<N>x<N>/apps/ai.velmor.app.png  the icon in the hicolor sizes
#   share/metainfo/ai.velmor.app.metainfo.xml         AppStream
#   share/velmor/layout                               the marker: this folder is an
#                                                     installed Velmor (updates replace
#                                                     only such a folder)
#   share/velmor/files                                every file and folder of the layout:
#                                                     an update replaces the folder only
#                                                     while it holds nothing else
#
# tools/devserver/app_bundle.py puts the parts in their places; this file makes the
# share tree. Include from src/ after the velmor and velmor-web-extension targets.

find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
find_program(VELMOR_CONVERT convert REQUIRED)  # ImageMagick (scripts/bootstrap)

set(VELMOR_LAYOUT_ICON_SIZES 16 22 24 32 48 64 128 256 512)
# The date of the AppStream release entry; SOURCE_DATE_EPOCH fixes it for reproducible builds.
string(TIMESTAMP _velmor_today "%Y-%m-%d" UTC)
set(VELMOR_RELEASE_DATE ${_velmor_today} CACHE STRING "Release date written into the AppStream file")
unset(_velmor_today)

# The icons, drawn once by velmor-icon (the window icon's own drawing) and scaled down
# by ImageMagick, without time stamps so that every build writes the same files.
set(VELMOR_LAYOUT_ICONS ${CMAKE_BINARY_DIR}/layout-icons CACHE INTERNAL "The hicolor icon tree of the layout")
set(_velmor_icon_commands)
foreach(size IN LISTS VELMOR_LAYOUT_ICON_SIZES)
  set(_dir ${VELMOR_LAYOUT_ICONS}/icons/hicolor/${size}x${size}/apps)
  list(APPEND _velmor_icon_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${VELMOR_CONVERT} -size 512x512 -depth 8 rgba:${VELMOR_LAYOUT_ICONS}/icon.rgba
      -filter Lanczos -resize ${size}x${size} -strip -define png:exclude-chunks=date,time
      PNG32:${_dir}/ai.velmor.app.png)
endforeach()
add_custom_command(
  OUTPUT ${VELMOR_LAYOUT_ICONS}/icons.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMOR_LAYOUT_ICONS}/icons
  COMMAND velmor-icon ${VELMOR_LAYOUT_ICONS}/icon.rgba
  ${_velmor_icon_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMOR_LAYOUT_ICONS}/icons.stamp
  DEPENDS velmor-icon
  COMMENT "Drawing the layout's icons"
  VERBATIM)
add_custom_target(velmor_layout_icons DEPENDS ${VELMOR_LAYOUT_ICONS}/icons.stamp)
unset(_velmor_icon_commands)
unset(_dir)

# velmor_linux_layout(<target> <program target> <version> <destination>): the layout of
# <program target> at <version> in the folder <destination>, made by <target> (built by
# default).
function(velmor_linux_layout target program version destination)
  set(share ${CMAKE_CURRENT_BINARY_DIR}/${target}-share)
  set(packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(PROJECT_VERSION ${version})
  configure_file(${packaging}/ai.velmor.app.desktop ${share}/applications/ai.velmor.app.desktop COPYONLY)
  configure_file(${packaging}/ai.velmor.app.metainfo.xml.in ${share}/metainfo/ai.velmor.app.metainfo.xml @ONLY)
  file(WRITE ${share}/velmor/layout "ai.velmor.app\n")
  add_custom_command(
    OUTPUT ${destination}.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${share}/icons
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELMOR_LAYOUT_ICONS}/icons ${share}/icons
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/devserver/app_bundle.py
      --program $<TARGET_FILE:${program}> --web-extension $<TARGET_FILE:velmor-web-extension>
      --update-helper $<TARGET_FILE:velmor-update-helper> --share ${share}
      ${destination}
    COMMAND ${CMAKE_COMMAND} -E touch ${destination}.stamp
    DEPENDS ${program} velmor-web-extension velmor-update-helper velmor_layout_icons ${VELMOR_LAYOUT_ICONS}/icons.stamp
      ${PROJECT_SOURCE_DIR}/tools/devserver/app_bundle.py ${packaging}/ai.velmor.app.desktop
      ${packaging}/ai.velmor.app.metainfo.xml.in
    COMMENT "Laying out ${program} ${version} as an installed Velmor in ${destination}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${destination}.stamp)
endfunction()
