using System.Runtime.InteropServices;

namespace Tobrelio.Simulation
{
    /// <summary>
    /// The control functions of tobrelio_sim.h, exported by the simulated
    /// library only, under the same library name as the seven exports: the
    /// real tobrelio.dll lacks them, and a call then throws
    /// <see cref="System.EntryPointNotFoundException"/>.
    /// </summary>
    internal static class SimNativeMethods
    {
        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_Reset", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Reset();

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_AddBoard", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_AddBoard(int boardNumber, uint flags);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_SetInputs", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_SetInputs(int board, byte inputs);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_GetOutputs", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_GetOutputs(int board, out byte outputs);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_GetEdgeDetection", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_GetEdgeDetection(int board, out byte mask, out byte param);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_SetEdgeState", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_SetEdgeState(int board, byte edgeState);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_Unplug", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Unplug(int board);

        [DllImport(NativeMethods.LibraryName, EntryPoint = "TobrelSim_Replug", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Replug(int board);
    }
}
