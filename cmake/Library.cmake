# The library: every source file of the subsystem folders, one shared object.
set(VELUMOR_SOURCE_DIRS control image bridge decoders encoder platform dialogs)

# Public headers live under include/velumor/<area>/; headers beside the sources (in "internal"
# folders) are implementation detail and are never installed.
set(velumor_sources)
foreach(dir IN LISTS VELUMOR_SOURCE_DIRS)
  file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND velumor_sources ${dir_sources})
endforeach()

# Protocol code for the Wayland backend, generated into the build tree (never committed). The
# generated C is compiled on its own, without the project's C++ warning flags.
set(wayland_generated_dir ${PROJECT_BINARY_DIR}/wayland-protocols)
set(wayland_protocol_headers)
set(wayland_protocol_code)
foreach(xml IN ITEMS stable/xdg-shell/xdg-shell.xml unstable/xdg-decoration/xdg-decoration-unstable-v1.xml)
  get_filename_component(protocol ${xml} NAME_WE)
  set(header ${wayland_generated_dir}/${protocol}-client-protocol.h)
  set(code ${wayland_generated_dir}/${protocol}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${wayland_generated_dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${WAYLAND_PROTOCOLS_DIR}/${xml} ${header}
    COMMAND ${WAYLAND_SCANNER} private-code ${WAYLAND_PROTOCOLS_DIR}/${xml} ${code}
    DEPENDS ${WAYLAND_PROTOCOLS_DIR}/${xml} VERBATIM)
  list(APPEND wayland_protocol_headers ${header})
  list(APPEND wayland_protocol_code ${code})
endforeach()
add_library(velumor_wayland_protocols OBJECT ${wayland_protocol_code} ${wayland_protocol_headers})
target_link_libraries(velumor_wayland_protocols PRIVATE PkgConfig::WAYLAND)

add_library(velumor SHARED ${velumor_sources} ${wayland_protocol_headers}
  $<TARGET_OBJECTS:velumor_wayland_protocols>)
add_library(Velumor::velumor ALIAS velumor)
velumor_set_warnings(velumor)
# The public headers need C++20; the exported target says so, so consumers need not.
target_compile_features(velumor PUBLIC cxx_std_20)
set_target_properties(velumor PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME velumor)
# <velumor/library_version.h> is generated into the build tree and installed beside the others.
configure_file(${PROJECT_SOURCE_DIR}/cmake/library_version.h.in
  ${PROJECT_BINARY_DIR}/include/velumor/library_version.h @ONLY)
target_include_directories(velumor
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  PRIVATE ${PROJECT_SOURCE_DIR})
# The generated protocol headers are C: they are held to C's rules, not to our C++ warnings.
target_include_directories(velumor SYSTEM PRIVATE ${wayland_generated_dir})
if(GTK3_FOUND)
  set(gtk_header_flags)
  foreach(dir IN LISTS GTK3_INCLUDE_DIRS)
    list(APPEND gtk_header_flags "-isystem${dir}")
  endforeach()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/dialogs/gtk_backend.cpp PROPERTIES
    COMPILE_OPTIONS "${gtk_header_flags}" COMPILE_DEFINITIONS VELUMOR_HAVE_GTK)
endif()
target_link_libraries(velumor PRIVATE PkgConfig::PIXMAN PkgConfig::LIBPNG PkgConfig::TURBOJPEG PkgConfig::LIBJPEG
  PkgConfig::X11 PkgConfig::WAYLAND GIF::GIF ${CMAKE_DL_LIBS} Threads::Threads)

include(CMakePackageConfigHelpers)
install(TARGETS velumor EXPORT VelumorTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velumor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/velumor/library_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velumor)
install(EXPORT VelumorTargets NAMESPACE Velumor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velumor)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelumorConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelumorConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velumor)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelumorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelumorConfig.cmake ${PROJECT_BINARY_DIR}/VelumorConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velumor)
# velumor.pc finds its prefix from its own place, so it stays right for `cmake --install --prefix X`
# and for a tree that is moved after installing.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/velumor.pc.in ${PROJECT_BINARY_DIR}/velumor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velumor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
