# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): writes each one again with
# its members in name order, owned by root (0:0), every date CPACK_HANDOFF_SOURCE_DATE_EPOCH, the
# file modes kept; the contents stay as CPack wrote them.

set(epoch ${CPACK_HANDOFF_SOURCE_DATE_EPOCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "repacking: ${ARGN} failed (${result}): ${error}")
  endif()
endfunction()

# Every file and folder under `dir` dated the source date.
function(date_tree dir)
  run(find ${dir} -exec touch --no-dereference --date=@${epoch} {} +)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  set(tree ${package}.repack)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  if(name MATCHES "\\.deb$")
    # dpkg-deb sorts the members, dates the ar members by SOURCE_DATE_EPOCH, and with
    # --root-owner-group owns them by root.
    run(dpkg-deb --raw-extract ${package} ${tree})
    date_tree(${tree})
    run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
        dpkg-deb --root-owner-group --build ${tree} ${package})
  elseif(name MATCHES "\\.tar\\.gz$")
    run(tar -xpzf ${package} -C ${tree})
    file(REMOVE ${package})
    file(GLOB tops RELATIVE ${tree} ${tree}/*)
    run(tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch} --format=gnu
        -C ${tree} -cf ${package}.tar ${tops})
    run(gzip -9n ${package}.tar)
    file(RENAME ${package}.tar.gz ${package})
  elseif(name MATCHES "\\.zip$")
    run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${package})
    date_tree(${tree})
    # Unpacking gives the modes of the umask: a Windows folder has read-only and writable alone.
    run(chmod -R u=rwX,go=rX ${tree})
    file(GLOB_RECURSE members RELATIVE ${tree} ${tree}/*)
    list(SORT members)
    string(REPLACE ";" "\n" member_lines "${members}")
    file(WRITE ${package}.members "${member_lines}\n")
    file(REMOVE ${package})
    # -X leaves out the owner and the extra dates; the dates are local times, so in UTC.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q -@ ${package}
                    WORKING_DIRECTORY ${tree} INPUT_FILE ${package}.members
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "repacking: zip ${package} failed (${result}): ${error}")
    endif()
    file(REMOVE ${package}.members)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
