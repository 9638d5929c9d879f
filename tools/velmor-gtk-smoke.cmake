# The GTK backend's manual smoke program (see velmor-gtk-smoke.cpp).
if(VELMOR_BUILD_GTK)
  add_executable(velmor-gtk-smoke ${CMAKE_CURRENT_LIST_DIR}/velmor-gtk-smoke.cpp)
  target_link_libraries(velmor-gtk-smoke PRIVATE velmor_platform_gtk)
endif()
