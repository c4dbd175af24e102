# Run when installing (see TesmoraInstall.cmake): writes tesmora.pc for the
# prefix being installed to and installs it.  Directories given relative to
# the prefix are written relative to ${prefix} in the file.
foreach(var LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${TESMORA_PC_${var}}")
    set(TESMORA_PC_${var}_VALUE "${TESMORA_PC_${var}}")
  else()
    set(TESMORA_PC_${var}_VALUE "\${prefix}/${TESMORA_PC_${var}}")
  endif()
endforeach()
set(TESMORA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
# One file per prefix, so installs into different prefixes do not share it.
string(MD5 prefix_key "${CMAKE_INSTALL_PREFIX}")
set(pc_file "${TESMORA_PC_WORK_DIR}/${prefix_key}/tesmora.pc")
configure_file("${TESMORA_PC_TEMPLATE}" "${pc_file}" @ONLY)
if(IS_ABSOLUTE "${TESMORA_PC_LIBDIR}")
  set(pc_destination "${TESMORA_PC_LIBDIR}/pkgconfig")
else()
  set(pc_destination "${CMAKE_INSTALL_PREFIX}/${TESMORA_PC_LIBDIR}/pkgconfig")
endif()
file(INSTALL DESTINATION "${pc_destination}" TYPE FILE FILES "${pc_file}")
