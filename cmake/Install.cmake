# Where an installed Glimora lives. The program reads its data relative to its own folder and
# loads its library and the PipeWire module from there, so the program folder
# (<prefix>/lib/glimora) holds the program with everything it loads; the data and translations
# lie in <prefix>/share/glimora, named in the program folder by relative links, and
# <prefix>/bin/Glimora links to the program. Every link is relative, so the tree works under any
# prefix and when staged below DESTDIR (the Debian package).
include(GNUInstallDirs)

set(GLIMORA_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/glimora)
set(GLIMORA_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/glimora)
# The folders of data beside the program that come from share/glimora.
set(GLIMORA_INSTALL_DATA_FOLDERS controler_config effects images languages styles)
# The name the desktop knows the program by: its menu entry, icon and metadata.
set(GLIMORA_APP_ID com.glimora.Glimora)
# The sizes of the icon in the desktop's icon theme: those menus, panels and launchers ask for.
set(GLIMORA_ICON_SIZES 16 22 24 32 48 64 128 256)

# glimora_install_tree(<from> <to> <file>...): files named relative to the folder <from>, installed
# at the same places below <to> (relative to the prefix).
function(glimora_install_tree from to)
    foreach(f ${ARGN})
        get_filename_component(sub ${f} DIRECTORY)
        install(FILES ${from}/${f} DESTINATION ${to}/${sub})
    endforeach()
endfunction()

# glimora_install_data(<file>...): files of the program folder of the build tree, named relative
# to it, installed at the same place below share/glimora.
function(glimora_install_data)
    glimora_install_tree(${GLIMORA_BIN_DIR} ${GLIMORA_INSTALL_DATA_DIR} ${ARGN})
endfunction()

# glimora_install_link(<destination folder> <name> <target folder>): a relative link
# <destination folder>/<name> to <target folder>, both folders relative to the prefix. The link is
# made in the build tree and installed as a link.
function(glimora_install_link destination name target)
    file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX}/${destination}
         ${CMAKE_INSTALL_PREFIX}/${target})
    set(staged ${CMAKE_BINARY_DIR}/install-links/${destination})
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK ${relative} ${staged}/${name} SYMBOLIC)
    install(FILES ${staged}/${name} DESTINATION ${destination})
endfunction()
