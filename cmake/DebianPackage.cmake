# The Debian packages of the Linux build, `cmake --build --preset linux
# --target package`:
#   ravarirada      the program in /usr/bin and its manual page in section 1;
#                   recommends the module;
#   ravarirada-gtk  the GTK window backend in /usr/lib/<triplet>/ravarirada,
#                   loaded only where a display may be; depends on GTK and on
#                   the program of its version.
# So a machine without a display installs the program alone and pulls in no
# GTK. Each holds its copyright (machine-readable) and changelog; the
# libraries each needs come from dpkg-shlibdeps. `cmake --install` lays out
# the same files under its prefix.
set(changelog_gz ${generated}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${KQE_CHANGELOG} ${generated}/changelog
  COMMAND ${KQE_GZIP} -9nf ${generated}/changelog
  DEPENDS ${KQE_CHANGELOG} VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})

install(TARGETS ravarirada RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${generated}/ravarirada.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(TARGETS ravarirada-gtk LIBRARY DESTINATION ${KQE_GTK_MODULE_INSTALL_DIR} COMPONENT gtk
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(doc_components program gtk)
set(doc_packages ravarirada ravarirada-gtk)
foreach(component package IN ZIP_LISTS doc_components doc_packages)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravarirada)
set(CPACK_PACKAGE_VENDOR kqeupdater)
set(CPACK_PACKAGE_CONTACT "kqeupdater team <kqeupdater@users.noreply.invalid>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program gtk)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ravarirada)
set(CPACK_DEBIAN_GTK_PACKAGE_NAME ravarirada-gtk)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "brings kqz.dat up to date from kqz.upd
Started in a folder holding kqz.dat and kqz.upd, ravarirada rebuilds
kqz.dat with the entries of kqz.upd, keeping the values the user had, and
saves the old lines as kqz.dat.old. German user interface. Without a
display it tells the outcome on standard error; install ravarirada-gtk
for a message box.")
set(CPACK_DEBIAN_GTK_DESCRIPTION "GTK message box for ravarirada
The window backend of ravarirada: where a display is, the outcome of an
update is shown in a GTK 3 message box instead of on standard error.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "ravarirada-gtk (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS "ravarirada (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
