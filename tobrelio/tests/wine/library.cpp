/*
 * Loads the DLL on the first call to Dll() and returns the same table of export pointers from then
 * on.
 */
#include "library.h"

namespace wine_tests {

const Library &Dll() {
  static Library library = [] {
    Library dll;
    dll.module = LoadLibraryW(L"tobrelio.dll");
    // Leaves the export pointers null. A name GetProcAddress cannot find gives null too, so main
    // can test for both.
    if (dll.module == nullptr) return dll;
    dll.open = ExportOf<decltype(dll.open)>(dll.module, "Tobrel_Device_Open");
    dll.close = ExportOf<decltype(dll.close)>(dll.module, "Tobrel_Device_Close");
    dll.write = ExportOf<decltype(dll.write)>(dll.module, "Tobrel_Write");
    dll.read = ExportOf<decltype(dll.read)>(dll.module, "Tobrel_Read");
    dll.edgeSet = ExportOf<decltype(dll.edgeSet)>(dll.module, "Tobrel_EdgeSet");
    dll.edgeRead = ExportOf<decltype(dll.edgeRead)>(dll.module, "Tobrel_EdgeRead");
    dll.list = ExportOf<decltype(dll.list)>(dll.module, "Tobrel_Device_List");
    return dll;
  }();
  return library;
}

}  // namespace wine_tests
