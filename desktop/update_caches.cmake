# Run by `cmake --install`: brings the caches that make the installed
# adapters visible up to date for the prefix installed into.
#  - gdk-pixbuf: installing into gdk-pixbuf's own loaders folder (prefix
#    /usr on Debian) updates the system's loader cache; any other prefix gets
#    a loaders.cache beside its loaders folder that lists the system's
#    loaders and ours, for GDK_PIXBUF_MODULE_FILE.
#  - MIME: update-mime-database over <prefix>/share/mime.
# Skipped under DESTDIR (a package's staging tree: the package's own
# triggers update the caches where it is installed) and with
# -DPCXFLT_DESKTOP_UPDATE_CACHES=OFF.
if(NOT PCXFLT_UPDATE_CACHES OR NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "pcxflt: loader cache and MIME database not updated (DESTDIR or "
                 "PCXFLT_DESKTOP_UPDATE_CACHES=OFF): run gdk-pixbuf-query-loaders "
                 "--update-cache and update-mime-database where the files end up")
  return()
endif()

if(PCXFLT_HAVE_PIXBUF AND PCXFLT_QUERY_LOADERS)
  if(IS_ABSOLUTE "${PCXFLT_LOADER_DIR}")
    set(loaders "${PCXFLT_LOADER_DIR}")
  else()
    set(loaders "${CMAKE_INSTALL_PREFIX}/${PCXFLT_LOADER_DIR}")
  endif()
  set(run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
  if(PCXFLT_LOADER_PRELOAD)
    list(APPEND run LD_PRELOAD=${PCXFLT_LOADER_PRELOAD})
  endif()
  file(REAL_PATH "${loaders}" realLoaders)
  file(REAL_PATH "${PCXFLT_SYSTEM_MODULEDIR}" realSystem)
  if(realLoaders STREQUAL realSystem)
    execute_process(COMMAND ${run} ${PCXFLT_QUERY_LOADERS} --update-cache RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      message(STATUS "pcxflt: updated gdk-pixbuf's loader cache")
    else()
      message(WARNING "pcxflt: gdk-pixbuf-query-loaders --update-cache failed (${rc}); "
                      "run it as root")
    endif()
  else()
    file(GLOB systemLoaders "${PCXFLT_SYSTEM_MODULEDIR}/*.so")
    get_filename_component(cache "${loaders}/../loaders.cache" ABSOLUTE)
    execute_process(
      COMMAND ${run} ${PCXFLT_QUERY_LOADERS} ${systemLoaders} "${loaders}/libpixbufloader-pcxflt.so"
      OUTPUT_FILE "${cache}.new" RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      file(RENAME "${cache}.new" "${cache}")
      message(STATUS "pcxflt: wrote ${cache}: use it with GDK_PIXBUF_MODULE_FILE=${cache}")
    else()
      file(REMOVE "${cache}.new")
      message(WARNING "pcxflt: gdk-pixbuf-query-loaders failed (${rc}); no loader cache written")
    endif()
  endif()
endif()

if(PCXFLT_UPDATE_MIME)
  set(mime "${CMAKE_INSTALL_PREFIX}/${PCXFLT_MIME_DIR}")
  execute_process(COMMAND ${PCXFLT_UPDATE_MIME} "${mime}" RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    message(STATUS "pcxflt: updated the MIME database in ${mime}")
  else()
    message(WARNING "pcxflt: update-mime-database ${mime} failed (${rc})")
  endif()
endif()
