# Install rules: the deliverables of the 64-bit tree where the programs look
# for them. The paths are the programs' own fixed ones, so they do not follow
# CMAKE_INSTALL_PREFIX; DESTDIR puts the whole tree below another folder (a
# package's root):
#   cmake --build build/release
#   cmake --install build/release                    # onto this machine
#   DESTDIR=/tmp/root cmake --install build/release  # into /tmp/root/opt, /tmp/root/etc
#
# /etc/romstride.conf                           the common profile, installed only when none is there
# /opt/tallvine/romstride/bin/zqkrnl2           the flash kernel server
# /opt/tallvine/romstride/ext/                  the extension folder (ExtDir) with the load order
#                                               ovk_modules.conf, installed only when none is there
#   ovk10/ovk1000.so, ovk02/ovk0021.so, ovk02/ovk0020.so
# /opt/tallvine/romstride/config/               the modules' own profiles (<module>.conf)
# /opt/tallvine/romstride/device/               the driver control script vahcontrol (not part of this tree)
# /opt/tallvine/share/                          service libraries kybdata.so, kybproc.so, kybcmos.so
# /opt/tallvine/romstride/lib/share/kybdata.so  link to the one above: where the server looks for it
# /opt/tallvine/trace/                          trace profiles <program>.ini (none installed: no trace)
# /opt/tallvine/bmc/                            flobmxs5 with libjtx_api.so beside it, bmcprobe
#
# The 32-bit deliverables (ovk0010.so, kybbapi.so and the 32-bit builds) are
# not installed: the 64-bit server cannot load them.
if(ZQ_I386 OR ZQ_FUZZ)
  return()
endif()

set(ZQ_ROMSTRIDE_DIR /opt/tallvine/romstride)
set(ZQ_EXT_DIR ${ZQ_ROMSTRIDE_DIR}/ext)
set(ZQ_SHARED_DIR /opt/tallvine/share)
set(ZQ_BMC_DIR /opt/tallvine/bmc)

install(TARGETS zqkrnl2 RUNTIME DESTINATION ${ZQ_ROMSTRIDE_DIR}/bin)
install(TARGETS ovk1000 LIBRARY DESTINATION ${ZQ_EXT_DIR}/ovk10)
install(TARGETS ovk0021 ovk0020 LIBRARY DESTINATION ${ZQ_EXT_DIR}/ovk02)
install(TARGETS kybdata kybproc kybcmos LIBRARY DESTINATION ${ZQ_SHARED_DIR})
install(TARGETS flobmxs5 bmcprobe RUNTIME DESTINATION ${ZQ_BMC_DIR})
install(TARGETS jtx_api LIBRARY DESTINATION ${ZQ_BMC_DIR})
install(DIRECTORY DESTINATION ${ZQ_ROMSTRIDE_DIR}/config)
install(DIRECTORY DESTINATION ${ZQ_ROMSTRIDE_DIR}/device)
install(DIRECTORY DESTINATION /opt/tallvine/trace)

# zq_install_site_file(<file> <destination folder> [<permissions...>])
# A file that the site edits after the install: installed only where there is
# none; one that is there is kept ("Kept:"), and when it differs from this
# build's the message names this build's file.
function(zq_install_site_file file destination)
  set(_permissions ${ARGN})
  if(NOT _permissions)
    set(_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  get_filename_component(_name ${file} NAME)
  install(CODE "
    set(_site \"\$ENV{DESTDIR}${destination}/${_name}\")
    if(EXISTS \"\${_site}\" OR IS_SYMLINK \"\${_site}\")
      set(_same OFF)
      if(EXISTS \"\${_site}\" AND NOT IS_DIRECTORY \"\${_site}\")
        file(SHA256 \"\${_site}\" _old)
        file(SHA256 \"${file}\" _new)
        if(_old STREQUAL _new)
          set(_same ON)
        endif()
      endif()
      if(_same)
        message(STATUS \"Kept: \${_site}\")
      else()
        message(STATUS \"Kept: \${_site} (this build's is ${file})\")
      endif()
    else()
      file(INSTALL \"${file}\" DESTINATION \"${destination}\" FILE_PERMISSIONS ${_permissions})
    endif()
  ")
endfunction()

# The load order: the UEFI module first, then the struct modules, the newer
# one before the older (without it the server visits the folders in the
# order the file system lists them). A site may change it.
file(WRITE ${CMAKE_BINARY_DIR}/install/ovk_modules.conf
     "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1000\nLoad2=ovk02/ovk0021\nLoad3=ovk02/ovk0020\n")
zq_install_site_file(${CMAKE_BINARY_DIR}/install/ovk_modules.conf ${ZQ_EXT_DIR})

# The profile names the extension folder. The server and the modules write
# into it (the last module that installed, the BIOS version flashed) and the
# administrator keeps settings there. A line per key says what it does; the
# profile reader finds a key by its name anywhere in its section, so the
# comments name no key and hold no "=", "[" or "]".
file(WRITE ${CMAKE_BINARY_DIR}/install/romstride.conf
     "; The common profile of the flash kernel server and its modules; an install keeps\n"
     "; the one that is here. A line that begins with a semicolon says what the key below it does.\n"
     "[Romstride]\n"
     "; The extension module that installed last, tried first; the server writes it.\n"
     "ExtPath=\n"
     "; The folder of the extension modules and of their load order, ovk_modules.conf.\n"
     "ExtDir=${ZQ_EXT_DIR}\n"
     "\n"
     "[Test]\n"
     "; The site's switch against every automatic restart: 1, the server never restarts\n"
     "; the machine after a job, even where the job line allows it, and logs that a\n"
     "; manual restart is needed; 0, it restarts when a job needs it and its job line\n"
     "; does not forbid it.\n"
     "SkipReboot=0\n")
zq_install_site_file(${CMAKE_BINARY_DIR}/install/romstride.conf /etc OWNER_READ OWNER_WRITE)

# The server loads kybdata from /opt/tallvine/romstride/lib/share when
# /opt/tallvine/romtune/lib has none: one copy, in the modules' folder.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share\")
  file(CREATE_LINK ../../../share/kybdata.so \"\$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share/kybdata.so\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share/kybdata.so -> ../../../share/kybdata.so\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${ZQ_ROMSTRIDE_DIR}/lib/share/kybdata.so\")
")
