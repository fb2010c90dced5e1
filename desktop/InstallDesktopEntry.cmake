# Run by the install: writes the application-menu entry for the prefix installed to and installs
# it. The program's path is quoted in the Exec key as a desktop entry wants it, so that a prefix
# with spaces or quotes still names it: inside the quotes '"', '`', '$' and '\' take a backslash,
# every backslash is doubled again as the key's value is a string, and '%' is written "%%".
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/${GLIMORA_INSTALL_BINDIR}/Glimora")
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(GLIMORA_DESKTOP_EXEC "\"${quoted}\"")
# Installs of one build to several places may run at once (a package made while another prefix
# is installed to): each destination has its own staged entry.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(staged "${GLIMORA_DESKTOP_STAGING}/${destination}/${GLIMORA_APP_ID}.desktop")
configure_file("${GLIMORA_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${prefix}/${GLIMORA_INSTALL_APPLICATIONS_DIR}" TYPE FILE
     FILES "${staged}")
