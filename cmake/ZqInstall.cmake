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
# /opt/tallvine/romstride/ext/                  the extension folder (ExtDir) with ovk_modules.conf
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

# The load order: the UEFI module first, then the struct modules, the newer
# one before the older (without it the server visits the folders in the
# order the file system lists them).
file(WRITE ${CMAKE_BINARY_DIR}/install/ovk_modules.conf
     "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1000\nLoad2=ovk02/ovk0021\nLoad3=ovk02/ovk0020\n")
install(FILES ${CMAKE_BINARY_DIR}/install/ovk_modules.conf DESTINATION ${ZQ_EXT_DIR})

# The profile names the extension folder. The server and the modules write
# into it (the last module that installed, the BIOS version flashed) and the
# administrator keeps settings there: an existing profile is never replaced.
file(WRITE ${CMAKE_BINARY_DIR}/install/romstride.conf
     "[Romstride]\nExtPath=\nExtDir=${ZQ_EXT_DIR}\n\n[Test]\nSkipReboot=0\n")
install(CODE "
  set(_profile \"\$ENV{DESTDIR}/etc/romstride.conf\")
  if(EXISTS \"\${_profile}\" OR IS_SYMLINK \"\${_profile}\")
    message(STATUS \"Kept: \${_profile}\")
  else()
    file(INSTALL \"${CMAKE_BINARY_DIR}/install/romstride.conf\" DESTINATION /etc
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
")

# The server loads kybdata from /opt/tallvine/romstride/lib/share when
# /opt/tallvine/romtune/lib has none: one copy, in the modules' folder.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share\")
  file(CREATE_LINK ../../../share/kybdata.so \"\$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share/kybdata.so\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}${ZQ_ROMSTRIDE_DIR}/lib/share/kybdata.so -> ../../../share/kybdata.so\")
")
