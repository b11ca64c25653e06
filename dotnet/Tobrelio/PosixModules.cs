using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Tobrelio
{
    /// <summary>
    /// The loaded library under Mono on Linux, as the dynamic loader knows it.
    /// Mono opens a DllImport's library with RTLD_LOCAL, so its functions are
    /// not in the global scope and its handle is Mono's own: the library is
    /// found among the files mapped into the process instead, as the one whose
    /// handle (taken again with RTLD_NOLOAD, which never loads anything) has the
    /// function asked for.
    /// </summary>
    internal sealed class PosixModules : IModuleLookup
    {
        private const int RtldLazy = 0x1;
        private const int RtldNoLoad = 0x4;

        public string PathOf(string libraryName, string export)
        {
            foreach (string file in MappedFiles())
            {
                IntPtr handle = dlopen(file, RtldLazy | RtldNoLoad);
                if (handle == IntPtr.Zero)
                {
                    continue;
                }
                try
                {
                    IntPtr function = dlsym(handle, export);
                    DlInfo info;
                    // dlsym also searches the file's dependencies: dladdr names the file that defines it.
                    if (function != IntPtr.Zero && dladdr(function, out info) != 0 && info.FileName != IntPtr.Zero)
                    {
                        return Path.GetFullPath(Marshal.PtrToStringAnsi(info.FileName));
                    }
                }
                finally
                {
                    dlclose(handle);
                }
            }
            throw new DllNotFoundException("no loaded library named " + libraryName + " has " + export);
        }

        public bool Exports(string path, string export)
        {
            IntPtr handle = dlopen(path, RtldLazy | RtldNoLoad);
            if (handle == IntPtr.Zero)
            {
                return false;
            }
            try
            {
                IntPtr function = dlsym(handle, export);
                DlInfo info;
                return function != IntPtr.Zero && dladdr(function, out info) != 0 && info.FileName != IntPtr.Zero
                    && Path.GetFullPath(Marshal.PtrToStringAnsi(info.FileName)) == Path.GetFullPath(path);
            }
            finally
            {
                dlclose(handle);
            }
        }

        // The shared objects in /proc/self/maps, each once, in the order mapped.
        private static IEnumerable<string> MappedFiles()
        {
            var seen = new HashSet<string>();
            foreach (string line in File.ReadAllLines("/proc/self/maps"))
            {
                // address perms offset device inode path; the path may hold spaces.
                string[] fields = line.Split(new[] { ' ' }, 6, StringSplitOptions.RemoveEmptyEntries);
                if (fields.Length < 6)
                {
                    continue;
                }
                string file = fields[5].Trim();
                if (file.StartsWith("/", StringComparison.Ordinal) && file.Contains(".so") && seen.Add(file))
                {
                    yield return file;
                }
            }
        }

        [StructLayout(LayoutKind.Sequential)]
        private struct DlInfo
        {
            internal IntPtr FileName;
            internal IntPtr FileBase;
            internal IntPtr SymbolName;
            internal IntPtr SymbolAddress;
        }

        // libdl.so.2: glibc before 2.34 has these there only, later ones in libc as well.
        [DllImport("libdl.so.2")]
        private static extern IntPtr dlopen(string fileName, int flags);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlsym(IntPtr handle, string symbol);

        [DllImport("libdl.so.2")]
        private static extern int dladdr(IntPtr address, out DlInfo info);

        [DllImport("libdl.so.2")]
        private static extern int dlclose(IntPtr handle);
    }
}
