cmake_minimum_required(VERSION 3.21)
# Refuses an include that runs upward: each folder of product code may
# include its own headers and those of the folders listed for it, and no
# other. Run by the build (target check_layers) with -DSOURCE_DIR=...
#
#   archive/platform  each platform's system calls, names, buffers, holders
#   archive/fileio    the file handle, its test seam, the commit's path changes, sums
#   archive/format    the archive set's files and records, every message
#   archive/workers   the work spread over threads, moving bytes
#   archive/commit    the commit over the archive files and its recovery
#   jobframe          the reporter, the run control, terminal and window
#   jobs              what the three jobs share: their start, their end
#   unpacker, repacker, restorer: the three jobs and their programs
set(allowed_archive/platform "")
set(allowed_archive/fileio "archive/platform")
set(allowed_archive/format "archive/platform;archive/fileio")
set(allowed_archive/workers "archive/platform;archive/fileio")
set(allowed_archive/commit "archive/platform;archive/fileio;archive/format;archive/workers")
set(allowed_jobframe "archive/platform;archive/fileio")
set(allowed_jobs "archive/platform;archive/fileio;archive/format;archive/workers;archive/commit;jobframe")
set(job_layers "${allowed_jobs};jobs")
set(allowed_unpacker "${job_layers}")
set(allowed_repacker "${job_layers}")
set(allowed_restorer "${job_layers}")
set(layers archive/platform archive/fileio archive/format archive/workers archive/commit jobframe jobs unpacker repacker restorer)

set(faults "")
foreach(layer IN LISTS layers)
  file(GLOB sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.rc")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)/[^/\"]+\".*" "\\1" folder "${line}")
      if(NOT folder STREQUAL layer AND NOT folder IN_LIST allowed_${layer})
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(APPEND faults "\n  ${shown}: ${line} (${layer} may include ${allowed_${layer}})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes that run against the layers:${faults}")
endif()
