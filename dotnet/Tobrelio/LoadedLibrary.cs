using System;
using System.Diagnostics;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Tobrelio
{
    /// <summary>
    /// Which tobrelio library this program has loaded: its file, its version,
    /// and whether it is the simulated library that a test put in place of the
    /// real one. Asking loads the library if no call has loaded it yet.
    /// </summary>
    public static class LoadedLibrary
    {
        // Only the simulated library has the control functions of tobrelio_sim.h.
        private const string SimulatedExport = "TobrelSim_AddBoard";
        private const string KnownExport = "Tobrel_Device_Open";

        private static readonly IModuleLookup Modules = Environment.OSVersion.Platform == PlatformID.Win32NT
            ? (IModuleLookup)new WindowsModules()
            : new PosixModules();

        /// <summary>
        /// The full path of the loaded library: on Windows the tobrelio.dll that
        /// the program loaded (from its own folder, or the simulated one put
        /// there), on Mono the file that a dllmap or the loader's search chose.
        /// </summary>
        /// <exception cref="DllNotFoundException">No tobrelio library can be loaded.</exception>
        public static string Path
        {
            get
            {
                Load();
                return Modules.PathOf(NativeMethods.LibraryName, KnownExport);
            }
        }

        /// <summary>
        /// The file version in the loaded library's version resource (5.0.0.0 for
        /// this release, real and simulated alike); null for a file without one,
        /// as the simulated library for Linux is.
        /// </summary>
        /// <exception cref="DllNotFoundException">No tobrelio library can be loaded.</exception>
        public static Version FileVersion
        {
            get { return FileVersionOf(Path); }
        }

        /// <summary>
        /// True when the loaded library is the simulated one (it has the control
        /// functions of tobrelio_sim.h, which <see cref="Simulation.Simulator"/>
        /// calls), false for the real tobrelio.dll.
        /// </summary>
        /// <exception cref="DllNotFoundException">No tobrelio library can be loaded.</exception>
        public static bool IsSimulated
        {
            get { return Modules.Exports(Path, SimulatedExport); }
        }

        /// <summary>The modules of this platform; for the tests.</summary>
        internal static IModuleLookup Lookup
        {
            get { return Modules; }
        }

        /// <summary>The file version in the version resource of the file at <paramref name="path"/>; null without one.</summary>
        internal static Version FileVersionOf(string path)
        {
            FileVersionInfo info = FileVersionInfo.GetVersionInfo(path);
            if (string.IsNullOrEmpty(info.FileVersion))
            {
                return null;
            }
            return new Version(info.FileMajorPart, info.FileMinorPart, info.FileBuildPart, info.FilePrivatePart);
        }

        // Resolves the declarations without calling the library, which loads it.
        private static void Load()
        {
            Marshal.Prelink(typeof(NativeMethods).GetMethod("Tobrel_Device_Open", BindingFlags.Static | BindingFlags.NonPublic));
        }
    }
}
