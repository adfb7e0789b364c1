# Figures of the libftdi1 backend over the model FTDI chip (needs the tests'
# model library).
if(COMMAND quillow_use_usbmodel)
  quillow_add_bench(bench_usb_link usb_link.cpp)
  quillow_use_usbmodel(bench_usb_link)
endif()
