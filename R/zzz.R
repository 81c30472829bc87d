.onUnload <- function(libpath) {
    library.dynam.unload("Veltharix", libpath)
}
