# What `cmake --install` lays down, and what it needs rendered first: the programs, the tool's
# shell completions, their man pages (scdoc), the copyright file and the changelog, and with the
# desktop program its desktop entry, AppStream file and icon with its PNG renders (rsvg-convert).
# Included at the end of the top-level list, once every program target is known; each program
# and what belongs to it is installed only when that program is built.
if(NOT TARGET pallisto-cli AND NOT TARGET pallisto)
  return()
endif()

include(GNUInstallDirs)
find_program(PALLISTO_SCDOC scdoc REQUIRED)
if(TARGET pallisto)
  find_program(PALLISTO_RSVG_CONVERT rsvg-convert REQUIRED)
endif()

set(PALLISTO_HOMEPAGE "" CACHE STRING
  "The project's web address; when set, the AppStream file names it and its screenshots")
set(PALLISTO_BUGTRACKER "" CACHE STRING
  "Where bugs are reported; when set, the AppStream file names it")
set(PALLISTO_HELP_URL "" CACHE STRING
  "The online manual's address; when set, the AppStream file names it")
string(REGEX REPLACE "/+$" "" PALLISTO_HOMEPAGE_URL "${PALLISTO_HOMEPAGE}")
set(PALLISTO_ICON_SIZES 16 24 32 48 64 128 256)

set(data_dir ${PROJECT_SOURCE_DIR}/app/data)
set(out_dir ${PROJECT_BINARY_DIR}/data)

# Man pages and the Debian changelog, rendered and compressed at build time (Debian wants both
# compressed) so that installing copies plain files.
find_program(PALLISTO_GZIP gzip REQUIRED)
set(man_pages)
set(pages)
foreach(program pallisto pallisto-cli)
  if(TARGET ${program})
    list(APPEND pages ${program})
  endif()
endforeach()
foreach(page IN LISTS pages)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1.scd)
  set(page_file ${out_dir}/man/${page}.1)
  set(output ${page_file}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\""
      ${PALLISTO_SCDOC} ${source} ${page_file}
    COMMAND ${PALLISTO_GZIP} -9nkf ${page_file}
    DEPENDS ${source}
    COMMENT "Rendering the man page ${page}(1)"
    VERBATIM)
  list(APPEND man_pages ${output})
endforeach()
# The changelog's entries are signed by the package's maintainer.
set(PALLISTO_MAINTAINER "Pallisto developers <pallisto@invalid>" CACHE STRING
  "The Debian package's maintainer, as NAME <ADDRESS>")
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in ${out_dir}/changelog @ONLY)
set(changelog ${out_dir}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${PALLISTO_GZIP} -9nkf ${out_dir}/changelog
  DEPENDS ${out_dir}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(pallisto_docs ALL DEPENDS ${man_pages} ${changelog})

# The programs, stripped as if --strip were given: the debugging symbols stay in the build tree.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
foreach(program pallisto pallisto-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The desktop program's integration: built and installed with the program only.
if(TARGET pallisto)
  # Icon renders for desktops that read no SVG; the hicolor theme wants at least 48×48.
  set(icon_source ${data_dir}/${PALLISTO_APP_ID}.svg)
  set(icon_renders)
  foreach(size IN LISTS PALLISTO_ICON_SIZES)
    set(output ${out_dir}/icons/${size}x${size}/${PALLISTO_APP_ID}.png)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/icons/${size}x${size}
      COMMAND ${PALLISTO_RSVG_CONVERT} -w ${size} -h ${size} -o ${output} ${icon_source}
      DEPENDS ${icon_source}
      COMMENT "Rendering the icon at ${size}×${size}"
      VERBATIM)
    list(APPEND icon_renders ${output})
  endforeach()
  add_custom_target(pallisto_icons ALL DEPENDS ${icon_renders})

  # The AppStream file: its newest release is the project's version; the homepage and the
  # screenshots (which must be web addresses), the lines between the template's "web" markers,
  # are left out while no homepage is set.
  set(metainfo_source ${data_dir}/${PALLISTO_APP_ID}.metainfo.xml.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${metainfo_source})
  file(READ ${metainfo_source} metainfo)
  # Likewise the bug tracker's and the help page's lines, each between markers of its own.
  foreach(part web bugtracker help)
    set(address_web "${PALLISTO_HOMEPAGE_URL}")
    set(address_bugtracker "${PALLISTO_BUGTRACKER}")
    set(address_help "${PALLISTO_HELP_URL}")
    if(address_${part} STREQUAL "")
      string(REGEX REPLACE "\n[ ]*<!-- ${part} -->.*<!-- /${part} -->\n" "\n" metainfo
        "${metainfo}")
    else()
      string(REGEX REPLACE "\n[ ]*<!-- /?${part} -->\n" "\n" metainfo "${metainfo}")
    endif()
  endforeach()
  set(metainfo_file ${out_dir}/${PALLISTO_APP_ID}.metainfo.xml)
  file(CONFIGURE OUTPUT ${metainfo_file} CONTENT "${metainfo}" @ONLY)

  # Desktop integration.
  install(FILES ${data_dir}/${PALLISTO_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${metainfo_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # "Tidy with Pallisto…" in the file managers: Dolphin's service menu and Nemo's action; for
  # Nautilus a script that each user links into ~/.local/share/nautilus/scripts.
  install(FILES ${data_dir}/${PALLISTO_APP_ID}.servicemenu.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus
    RENAME ${PALLISTO_APP_ID}.tidy.desktop)
  install(FILES ${data_dir}/${PALLISTO_APP_ID}.nemo_action
    DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions
    RENAME ${PALLISTO_APP_ID}.tidy.nemo_action)
  install(PROGRAMS ${data_dir}/nautilus-script DESTINATION ${CMAKE_INSTALL_DATADIR}/pallisto)
  foreach(size IN LISTS PALLISTO_ICON_SIZES)
    install(FILES ${out_dir}/icons/${size}x${size}/${PALLISTO_APP_ID}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# Shell completions, as the tool's build writes them.
if(TARGET pallisto-completions)
  set(completions ${PROJECT_BINARY_DIR}/cli/completions)
  install(FILES ${completions}/pallisto-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${completions}/_pallisto-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${completions}/pallisto-cli.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()

# The user service manager's units of automatic tidying (pallisto-cli watch).
if(TARGET pallisto-cli)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/units/pallisto-watch@.path
    ${PROJECT_SOURCE_DIR}/cli/units/pallisto-watch@.service
    ${PROJECT_SOURCE_DIR}/cli/units/pallisto-watch@.timer
    DESTINATION lib/systemd/user)
  # The desktop program tells of each batch: its notice unit, and the drop-in that starts it.
  if(TARGET pallisto)
    install(FILES ${PROJECT_SOURCE_DIR}/app/data/units/pallisto-watch-notice@.service
      DESTINATION lib/systemd/user)
    install(FILES ${PROJECT_SOURCE_DIR}/app/data/units/pallisto-notice.conf
      DESTINATION lib/systemd/user/pallisto-watch@.service.d)
  endif()
endif()

# Documentation.
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${changelog}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pallisto)
