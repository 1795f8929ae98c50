# Install rules: the binary, and the manual page and shell completions that the
# binary writes about itself, generated at build time so they always list the
# options the installed binary really has.
include(GNUInstallDirs)

set(echolark_generated ${PROJECT_BINARY_DIR}/generated-docs)
add_custom_command(
  OUTPUT ${echolark_generated}/echolark.1 ${echolark_generated}/echolark.bash ${echolark_generated}/_echolark
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/generate_docs.sh $<TARGET_FILE:echolark> ${echolark_generated}
  DEPENDS echolark ${PROJECT_SOURCE_DIR}/cmake/generate_docs.sh
  COMMENT "Generating the manual page and shell completions from echolark"
  VERBATIM)
add_custom_target(echolark_docs ALL
  DEPENDS ${echolark_generated}/echolark.1 ${echolark_generated}/echolark.bash ${echolark_generated}/_echolark)

install(TARGETS echolark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${echolark_generated}/echolark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${echolark_generated}/echolark.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME echolark)
install(FILES ${echolark_generated}/_echolark DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/echolark.yaml examples/web.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY examples/prometheus DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
