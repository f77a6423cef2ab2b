# The skins' images: drawn as SVG in skin/art and rendered into the stage at
# build time with rsvg-convert (Debian librsvg2-bin). What the skins name goes
# to skin\kova beside them; each program's window and tray icon goes to
# skin\<program>\ beside the program (Solvara\skin\Solvara\ for Solvara)
# as icon.png (64 px), icon-16.png, icon-32.png, icon-48.png and, with
# ImageMagick, icon.ico holding those sizes. The checking animation
# is an animated GIF made by ImageMagick from turned frames; without it the
# first frame is staged under the GIF's name (the image loader reads a file by
# its content). Without rsvg-convert the skins are staged without images and
# the windows keep the plain look of the kit.
find_program(KOVA_RSVG_CONVERT rsvg-convert)
find_program(KOVA_IMAGE_CONVERT convert)

set(kova_skin_art ${CMAKE_SOURCE_DIR}/skin/art)
set(kova_skin_out ${KOVA_STAGE}/skin/kova)
set(kova_skin_images)

if(NOT KOVA_RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (Debian librsvg2-bin): the skins are staged without their images")
else()
  file(MAKE_DIRECTORY ${kova_skin_out})

  # kova_render_svg(<svg> <png> [WIDTH px]): one rendering, rebuilt when the SVG changes.
  function(kova_render_svg svg png)
    cmake_parse_arguments(A "" "WIDTH" "" ${ARGN})
    set(size)
    if(A_WIDTH)
      set(size -w ${A_WIDTH} -h ${A_WIDTH})
    endif()
    add_custom_command(OUTPUT ${png} COMMAND ${KOVA_RSVG_CONVERT} ${size} -o ${png} ${svg} DEPENDS ${svg} VERBATIM)
    set(kova_skin_images ${kova_skin_images} ${png} PARENT_SCOPE)
  endfunction()

  foreach(name logo check_ok check_warn close_hot close_pushed btn_primary_normal btn_primary_hot btn_primary_pushed
               btn_primary_disabled btn_secondary_normal btn_secondary_hot btn_secondary_pushed)
    kova_render_svg(${kova_skin_art}/${name}.svg ${kova_skin_out}/${name}.png)
  endforeach()

  # checking.gif: twelve frames, a turn of 30 degrees each.
  set(frames_dir ${CMAKE_BINARY_DIR}/skin-art)
  set(frames)
  foreach(i RANGE 0 11)
    math(EXPR ANGLE "${i} * 30")
    configure_file(${kova_skin_art}/checking.svg.in ${frames_dir}/checking-${i}.svg @ONLY)
    set(png ${frames_dir}/checking-${i}.png)
    kova_render_svg(${frames_dir}/checking-${i}.svg ${png})
    list(APPEND frames ${png})
  endforeach()
  set(gif ${kova_skin_out}/checking.gif)
  list(GET frames 0 first_frame)
  if(KOVA_IMAGE_CONVERT)
    add_custom_command(OUTPUT ${gif} COMMAND ${KOVA_IMAGE_CONVERT} -delay 8 -loop 0 ${frames} ${gif} DEPENDS ${frames}
                       VERBATIM)
  else()
    add_custom_command(OUTPUT ${gif} COMMAND ${CMAKE_COMMAND} -E copy ${first_frame} ${gif} DEPENDS ${first_frame}
                       VERBATIM)
  endif()
  list(APPEND kova_skin_images ${gif})

  # The programs' icons.
  foreach(program Kestrovane Solvara CipherDesk KestrovaneUpdate Update CardSentry Relauncher Warden RepairKit)
    # Beside the program: Solvara has a folder of its own.
    set(dir ${KOVA_STAGE}/skin/${program})
    if(program STREQUAL "Solvara")
      set(dir ${KOVA_STAGE}/Solvara/skin/${program})
    endif()
    file(MAKE_DIRECTORY ${dir})
    set(svg ${kova_skin_art}/icons/${program}.svg)
    kova_render_svg(${svg} ${dir}/icon.png)
    set(sizes ${dir}/icon-16.png ${dir}/icon-32.png ${dir}/icon-48.png)
    foreach(px 16 32 48)
      kova_render_svg(${svg} ${dir}/icon-${px}.png WIDTH ${px})
    endforeach()
    if(KOVA_IMAGE_CONVERT)
      add_custom_command(OUTPUT ${dir}/icon.ico COMMAND ${KOVA_IMAGE_CONVERT} ${sizes} ${dir}/icon.png ${dir}/icon.ico
                         DEPENDS ${sizes} ${dir}/icon.png VERBATIM)
      list(APPEND kova_skin_images ${dir}/icon.ico)
    endif()
  endforeach()

  # Icon resources a program draws in its lists (LoadIcon's ids):
  # skin/art/icons/<program>-<id>.svg as skin/<program>/icons/<id>.png, 32 px
  # so that a 16 px icon stays sharp at 192 dpi.
  foreach(res CipherDesk-129 CipherDesk-130)
    string(REGEX REPLACE "-[0-9]+$" "" program ${res})
    string(REGEX REPLACE "^.*-" "" id ${res})
    file(MAKE_DIRECTORY ${KOVA_STAGE}/skin/${program}/icons)
    kova_render_svg(${kova_skin_art}/icons/${res}.svg ${KOVA_STAGE}/skin/${program}/icons/${id}.png WIDTH 32)
  endforeach()
endif()

add_custom_target(kova_skin_images ALL DEPENDS ${kova_skin_images})
