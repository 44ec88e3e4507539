# zub_program(NAME [SOURCES...]): the job library zub_NAME (NAME_job.cpp,
# face.cpp and the further sources) and
# the program zubNAME. On Windows the program is the window; the terminal
# program is kept as zubNAME-cli.exe for the end-to-end tests of the file
# layer under Wine.
function(zub_program name)
  add_library(zub_${name} STATIC ${name}_job.cpp face.cpp ${ARGN})
  target_link_libraries(zub_${name} PUBLIC zub_jobs)
  if(WIN32)
    add_executable(zub${name} WIN32 main_win32.cpp zub${name}.rc)
    # The resources' shared part (jobframe/program.rc) and the version header.
    target_include_directories(zub${name} PRIVATE ${PROJECT_SOURCE_DIR}/jobframe ${PROJECT_BINARY_DIR})
    set_source_files_properties(zub${name}.rc PROPERTIES OBJECT_DEPENDS
      "${PROJECT_SOURCE_DIR}/jobframe/program.rc;${PROJECT_SOURCE_DIR}/jobframe/program.manifest;${CMAKE_CURRENT_SOURCE_DIR}/zub${name}.ico")
    add_executable(zub${name}-cli main.cpp)
    target_link_libraries(zub${name}-cli PRIVATE zub_${name})
    set_target_properties(zub${name}-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  else()
    add_executable(zub${name} main.cpp)
    if(ZUB_STATIC)
      # Static and still position-independent: it starts on any x86-64 Linux
      # from 3.2 on whatever its C library, loads nothing at start (faster
      # than loading libc), and keeps its addresses random.
      set_target_properties(zub${name} PROPERTIES ZUB_STATIC_PIE ON)
      target_link_options(zub${name} PRIVATE -static-pie)
      # The same program loading the C library, as before, for the tests
      # only: valgrind sees the allocations only through a shared C library,
      # and the benchmark holds the start-up of the two side by side.
      add_executable(zub${name}-shared-libc main.cpp)
      target_link_libraries(zub${name}-shared-libc PRIVATE zub_${name})
      set_target_properties(zub${name}-shared-libc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
  endif()
  target_link_libraries(zub${name} PRIVATE zub_${name})
  set_target_properties(zub${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
