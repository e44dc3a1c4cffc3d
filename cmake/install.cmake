# What "make install" puts below the prefix (PREFIX, default /usr/local):
#   bin/ovra                                   the tool
#   share/doc/ovra/                            README.md and docs/*.md
#   share/vim/vimfiles/{syntax,ftdetect}/      Vim syntax and file type detection
#   share/ovra/editors/vscode/                 the VS Code extension folder, to be
#                                              copied or linked into ~/.vscode/extensions
# The Makefile keeps the list of installed files below the prefix for
# "make uninstall".
include(GNUInstallDirs)
if(TARGET ovra)
  install(TARGETS ovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
file(GLOB ovra_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${ovra_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/editors/vim/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/editors/vscode/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ovra/editors/vscode)
