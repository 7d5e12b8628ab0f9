# Installation and the Debian package (`make package`, cpack -G DEB). The programs go to bin/,
# their data to share/feltwise/ (the folder project_root() finds beside an installed program):
# the pipeline's settings, the analyzer's example config and templates, client profiles,
# samples and the desktop icon; the desktop entry and icon go where desktops look for them.
include(GNUInstallDirs)

set(feltwise_programs corvale feltwise window_capture poker_learning_cli poker_analyzer
                      local_analyzer card_recognizer text_recognizer table_regions)
install(TARGETS ${feltwise_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(feltwise_share ${CMAKE_INSTALL_DATADIR}/feltwise)
install(FILES Corvale/settings.json DESTINATION ${feltwise_share}/Corvale)
install(FILES Image2-Json/config.example.json DESTINATION ${feltwise_share}/Image2-Json)
install(DIRECTORY Image2-Json/templates DESTINATION ${feltwise_share}/Image2-Json)
install(DIRECTORY profiles DESTINATION ${feltwise_share})
install(DIRECTORY samples DESTINATION ${feltwise_share})
install(FILES desktop/icon.png desktop/icon.ico DESTINATION ${feltwise_share})
install(FILES desktop/feltwise.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES desktop/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME feltwise.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME feltwise)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Feltwise maintainers <maintainers@feltwise.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Poker equity from a screenshot of the table")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Tesseract's English data is read at run time, not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
