# Debian packages through CPack (scripts/package): one per install component.
#
#   zephrane-odbc-setup  component "program": the companion, the check, the removal
#                        and our import tool
#   libinifile1          component "inifile": the shared library, by its soname
#   libinifile-dev       component "inifile_dev": header, link name, static
#                        library, inifile.pc and the CMake package
#   inifile-tools        component "inifile_tools": the inifile command and its
#                        manual page, for shell scripts
#
# Dependencies on libraries a file links come from dpkg-shlibdeps. The
# program loads the driver manager's installer library at run time instead,
# where dpkg-shlibdeps cannot see it, so that dependency is named here.

set(ZEPHRANE_PACKAGE_MAINTAINER "Zephrane maintainers <zephrane@halvoren.com>" CACHE STRING
    "Maintainer field of the Debian packages")
set(ZEPHRANE_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(debian_doc ${CMAKE_CURRENT_LIST_DIR}/debian)
set(debian_out ${CMAKE_BINARY_DIR}/debian)
set(debian_version ${PROJECT_VERSION}-${ZEPHRANE_PACKAGE_RELEASE})

# What Debian wants in every package's doc folder: the copyright file and a
# changelog compressed with gzip -9n (no name, no time: the same bytes on
# every build). Lintian's overrides, each with the reason for it, go beside.
file(MAKE_DIRECTORY ${debian_out})
configure_file(${debian_doc}/changelog.in ${debian_out}/changelog @ONLY)
find_program(ZEPHRANE_GZIP gzip)
zephrane_require(ZEPHRANE_GZIP "gzip" gzip)
foreach(page changelog:changelog.Debian.gz zephrane-odbc-setup.1:zephrane-odbc-setup.1.gz
             zephrane-odbc-check.1:zephrane-odbc-check.1.gz
             zephrane-odbc-remove.1:zephrane-odbc-remove.1.gz)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 from)
  list(GET page 1 to)
  if(EXISTS ${debian_out}/${from})
    set(from ${debian_out}/${from})
  else()
    set(from ${debian_doc}/${from})
  endif()
  execute_process(COMMAND ${ZEPHRANE_GZIP} -9nc ${from} OUTPUT_FILE ${debian_out}/${to}
                  RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip ${from} failed: ${gzip_status}")
  endif()
endforeach()

foreach(entry program:zephrane-odbc-setup inifile:libinifile1 inifile_dev:libinifile-dev
              inifile_tools:inifile-tools)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${debian_doc}/copyright ${debian_out}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${debian_doc}/${package}/lintian-overrides)
    install(FILES ${debian_doc}/${package}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
  endif()
endforeach()
install(FILES ${debian_out}/zephrane-odbc-setup.1.gz ${debian_out}/zephrane-odbc-check.1.gz
              ${debian_out}/zephrane-odbc-remove.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zephrane-odbc-setup)
set(CPACK_PACKAGE_VENDOR Halvoren)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZEPHRANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program inifile inifile_dev inifile_tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEPHRANE_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEPHRANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts get the modes Debian wants (0755), whatever the checkout's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A program of this build that links libinifile.so.1 rather than the static
# library needs dpkg-shlibdeps shown where that library is; the dependencies
# on libinifile1 are named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/inifile)
# libinifile1 gets a shlibs file, so that what links it depends on it in
# turn.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Each description's first line is the package's synopsis.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME zephrane-odbc-setup)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libodbcinst2 | libiodbc2")
# An ordinary account's run starts its privileged copy through sudo.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS sudo)
# A postrm keeps dpkg's record of a removed package until it is purged (see
# the script); libinifile1 has CPack's ldconfig postrm for that.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${debian_doc}/postrm)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "Set-up companion of the Halvoren Zephrane ODBC drivers
zephrane-odbc-setup is run by the driver installer's package steps. In one
pass it obtains the administrator right, makes sure the ODBC configuration
files exist and imports legacy ones, registers the ANSI and Unicode drivers
with the driver manager, and writes the default data source.

The package also holds zephrane-odbc-check, which reports without changing
anything how the drivers are registered and what is broken,
zephrane-odbc-remove, which takes the drivers and the default data source
away again, and odbcimport, the import tool for driver managers that ship
none.")

set(CPACK_DEBIAN_INIFILE_PACKAGE_NAME libinifile1)
set(CPACK_DEBIAN_INIFILE_PACKAGE_SECTION libs)
# The trigger has dpkg refresh the linker's cache once per run.
set(CPACK_DEBIAN_INIFILE_PACKAGE_CONTROL_EXTRA ${debian_doc}/libinifile1/triggers)
set(CPACK_COMPONENT_INIFILE_DESCRIPTION
    "Reader and key writer for INI-style configuration files
inifile reads INI-style files one entry at a time through a fixed buffer and
sets, deletes or removes keys and sections in place, replacing the file
atomically and taking turns with other writers through a file lock.

This package holds the shared library.")

set(CPACK_DEBIAN_INIFILE_DEV_PACKAGE_NAME libinifile-dev)
set(CPACK_DEBIAN_INIFILE_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_INIFILE_DEV_PACKAGE_DEPENDS "libinifile1 (= ${debian_version})")
set(CPACK_DEBIAN_INIFILE_DEV_PACKAGE_CONTROL_EXTRA ${debian_doc}/postrm)
set(CPACK_COMPONENT_INIFILE_DEV_DESCRIPTION
    "Reader and key writer for INI-style configuration files (development files)
inifile reads INI-style files one entry at a time through a fixed buffer and
sets, deletes or removes keys and sections in place, replacing the file
atomically and taking turns with other writers through a file lock.

This package holds the header, the static library, the pkg-config file and
the CMake package.")

# The inifile command came with libinifile-dev up to 1.0.0-1; it has a package
# of its own now, so that a script's host needs no development files.
set(CPACK_DEBIAN_INIFILE_TOOLS_PACKAGE_NAME inifile-tools)
set(CPACK_DEBIAN_INIFILE_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_INIFILE_TOOLS_PACKAGE_BREAKS "libinifile-dev (<< 1.1.0-1)")
set(CPACK_DEBIAN_INIFILE_TOOLS_PACKAGE_REPLACES "libinifile-dev (<< 1.1.0-1)")
set(CPACK_DEBIAN_INIFILE_TOOLS_PACKAGE_CONTROL_EXTRA ${debian_doc}/postrm)
set(CPACK_COMPONENT_INIFILE_TOOLS_DESCRIPTION
    "Command-line reader and key writer for INI-style configuration files
inifile gets, lists, sets, deletes and removes keys and sections of INI-style
files from shell scripts, replacing a file atomically and taking turns with
other writers through the same file lock as the inifile library.

This package holds the inifile command and its manual page.")

include(CPack)
