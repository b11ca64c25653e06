using System.Runtime.InteropServices;

namespace Tobrelio
{
    /// <summary>
    /// The seven exports of tobrelio.dll, declared with the widths of tobrelio.h:
    /// board numbers are signed 16-bit, line bytes 8-bit, statuses and the
    /// mask of listed boards unsigned 16-bit. The library name is "tobrelio":
    /// tobrelio.dll on Windows; on Linux a dllmap or the loader's search points
    /// it at the simulated library.
    /// </summary>
    internal static class NativeMethods
    {
        internal const string LibraryName = "tobrelio";

        [DllImport(LibraryName, EntryPoint = "Tobrel_Device_Open", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_Device_Open(short boardNumber);

        [DllImport(LibraryName, EntryPoint = "Tobrel_Device_List", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_Device_List(out ushort boards);

        [DllImport(LibraryName, EntryPoint = "Tobrel_Device_Close", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void Tobrel_Device_Close(short boardNumber);

        [DllImport(LibraryName, EntryPoint = "Tobrel_Write", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_Write(short boardNumber, byte outputs);

        [DllImport(LibraryName, EntryPoint = "Tobrel_Read", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_Read(short boardNumber, out byte inputs);

        [DllImport(LibraryName, EntryPoint = "Tobrel_EdgeSet", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_EdgeSet(short boardNumber, byte edgeMask, byte edgeParam);

        [DllImport(LibraryName, EntryPoint = "Tobrel_EdgeRead", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort Tobrel_EdgeRead(short boardNumber, out byte edgeState);
    }
}
