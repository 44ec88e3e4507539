# Installing the Linux programs as command-line tools, and packing them:
# cmake --install puts the programs in bin, their manual pages in
# share/man/man1 and the README in share/doc/zubtools; the package target
# makes a Debian package (dependencies by dpkg-shlibdeps) and a .tar.gz of
# the same tree.
include(GNUInstallDirs)

install(TARGETS zubunpack zubrepack zubrestore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped program keeps the compilers' notes (.comment); strip as
# dh_strip does.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(program zubunpack zubrepack zubrestore)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()")
# Bash completes the options (and -C's folder).
install(FILES cmake/bash-completion RENAME zubunpack DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program zubrepack zubrestore)
  install(CODE "file(CREATE_LINK zubunpack
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/${program}\" SYMBOLIC)")
endforeach()
install(FILES cmake/lintian-overrides RENAME zubtools DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# Manual pages go compressed, as Debian wants them and man reads them.
foreach(page unpacker/zubunpack.1 repacker/zubrepack.1 restorer/zubrestore.1)
  get_filename_component(name ${page} NAME)
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND ZUB_MAN_PAGES ${gz})
endforeach()
add_custom_target(manpages ALL DEPENDS ${ZUB_MAN_PAGES})
install(FILES ${ZUB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ZUB_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ZUB_CHANGELOG}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/changelog > ${ZUB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${ZUB_CHANGELOG})
install(FILES README.md cmake/copyright ${ZUB_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME zubtools)
set(CPACK_PACKAGE_VENDOR "zubtools developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "take a game's data archive set apart and put it back together")
set(CPACK_PACKAGE_DESCRIPTION "zubunpack takes every text and shape member out of the game's data archive
set into loose, editable files and name lists; zubrepack puts them back,
with texts and shapes added or removed, through a commit that a cut-off run
cannot leave halfway. The first repack keeps the game's own archive set, and
zubrestore puts it back.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Who answers for the package: a packager sets their own.
set(ZUB_MAINTAINER "zubtools developers <zubtools@example.org>" CACHE STRING "The Debian package's maintainer")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Static programs: the .tar.gz is for any distribution, the .deb's or not.
set(CPACK_PACKAGE_FILE_NAME zubtools-${PROJECT_VERSION}-any-linux-${CMAKE_SYSTEM_PROCESSOR})
include(CPack)
