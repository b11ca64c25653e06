using System;
using System.ComponentModel;
using System.Runtime.InteropServices;

namespace Tobrelio
{
    /// <summary>The loaded module, as kernel32 knows it.</summary>
    internal sealed class WindowsModules : IModuleLookup
    {
        // Long paths ("\\?\" and longer than MAX_PATH) are at most 32767 characters.
        private const int LongestPath = 32768;

        public string PathOf(string libraryName, string export)
        {
            IntPtr module = GetModuleHandleW(libraryName + ".dll");
            if (module == IntPtr.Zero)
            {
                throw new DllNotFoundException(libraryName + ".dll is not loaded");
            }
            for (int size = 260; ; size *= 2)
            {
                var buffer = new char[size];
                int length = GetModuleFileNameW(module, buffer, size);
                if (length == 0)
                {
                    throw new Win32Exception();
                }
                // A path that does not fit comes back cut to the buffer's size.
                if (length < size || size >= LongestPath)
                {
                    return new string(buffer, 0, length);
                }
            }
        }

        public bool Exports(string path, string export)
        {
            IntPtr module = GetModuleHandleW(path);
            return module != IntPtr.Zero && GetProcAddress(module, export) != IntPtr.Zero;
        }

        // GetModuleHandleW takes no reference on the module; the library stays
        // loaded for as long as the binding's declarations use it.
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true, SetLastError = true)]
        private static extern IntPtr GetModuleHandleW(string moduleName);

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true, SetLastError = true)]
        private static extern int GetModuleFileNameW(IntPtr module, [Out] char[] fileName, int size);

        [DllImport("kernel32.dll", CharSet = CharSet.Ansi, ExactSpelling = true, BestFitMapping = false)]
        private static extern IntPtr GetProcAddress(IntPtr module, string procName);
    }
}
