# The Windows build (preset "windows", MinGW-w64): the desktop pieces that need neither Qt nor
# the readers' libraries, which have no MinGW build here. The window system and window list,
# the capture (PNG through WIC), the DPAPI secret store, the settings file, window_capture.exe
# and the test program windows_tests.exe, which tests/windows/run starts under Wine.

# nlohmann/json and CLI11 are header-only: their host headers serve the cross compiler too,
# through a folder that holds only them (the host's /usr/include must not be searched).
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
foreach(entry nlohmann/json.hpp:nlohmann CLI/CLI.hpp:CLI)
  string(REPLACE ":" ";" header_and_dir ${entry})
  list(GET header_and_dir 0 header)
  list(GET header_and_dir 1 dir)
  find_path(${dir}_HOST_INCLUDE ${header} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${dir}_HOST_INCLUDE)
    message(FATAL_ERROR "${header} not found under /usr/include (scripts/install-deps)")
  endif()
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK ${${dir}_HOST_INCLUDE}/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(feltwise_platform STATIC
  platform/base64.cpp platform/json_reader.cpp platform/json_writer.cpp
  platform/project_root.cpp platform/real_format.cpp)
feltwise_include_folders(feltwise_platform PUBLIC platform)
target_include_directories(feltwise_platform SYSTEM PUBLIC ${host_headers})
feltwise_target(feltwise_platform)

# The engine's headers, for the constants the desktop's settings take from it (its default deal
# count); no engine source is built here.
add_library(feltwise_engine_headers INTERFACE)
feltwise_include_folders(feltwise_engine_headers INTERFACE Learning WITHOUT Learning/cli)
target_link_libraries(feltwise_engine_headers INTERFACE feltwise_platform)

add_library(feltwise_desktop STATIC
  desktop/window_list.cpp desktop/app_settings.cpp desktop/atomic_file_win32.cpp
  desktop/private_files_win32.cpp desktop/png_file_win32.cpp desktop/secret_store_win32.cpp
  desktop/win32_text_win32.cpp desktop/win32_window_system_win32.cpp)
target_link_libraries(feltwise_desktop PUBLIC feltwise_platform feltwise_engine_headers
                                              windowscodecs ole32 crypt32 dwmapi
                                              gdi32 user32)
feltwise_include_folders(feltwise_desktop PUBLIC desktop)
feltwise_target(feltwise_desktop)

add_executable(window_capture desktop/window_capture_main.cpp)
target_link_libraries(window_capture PRIVATE feltwise_desktop)
feltwise_target(window_capture)

if(FELTWISE_BUILD_TESTS)
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(gtest_source /usr/src/googletest)
  if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${gtest_source} (scripts/install-deps)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_source} googletest EXCLUDE_FROM_ALL SYSTEM)
  file(GLOB windows_tests CONFIGURE_DEPENDS tests/windows/*_test.cpp)
  add_executable(windows_tests ${windows_tests} tests/windows/test_window.cpp tests/windows/image_compare.cpp
                               tests/windows/windows_test_main.cpp)
  feltwise_include_folders(windows_tests PRIVATE tests/windows)
  target_link_libraries(windows_tests PRIVATE feltwise_desktop gtest shcore)
  feltwise_target(windows_tests)
  add_dependencies(windows_tests window_capture)
endif()
