using System.Runtime.InteropServices;
using NUnit.Framework;

namespace Tobrelio.Tests
{
    /// <summary>
    /// The control interface of the simulated library (tobrelio_sim.h). It lives
    /// in the test assembly only: the shipped binding knows nothing of it.
    /// </summary>
    internal static class SimNative
    {
        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Reset();

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_AddBoard(int boardNumber, uint flags);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_SetInputs(int board, byte inputs);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_GetOutputs(int board, out byte outputs);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_GetEdgeDetection(int board, out byte mask, out byte param);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_SetEdgeState(int board, byte edgeState);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Unplug(int board);

        [DllImport("tobrelio", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int TobrelSim_Replug(int board);
    }

    /// <summary>The control calls, each required to succeed.</summary>
    internal static class Sim
    {
        internal const uint Held = 0x2;

        internal static void Reset()
        {
            Assert.AreEqual(0, SimNative.TobrelSim_Reset(), "TobrelSim_Reset");
        }

        internal static int AddBoard(int number, uint flags = 0)
        {
            int id = SimNative.TobrelSim_AddBoard(number, flags);
            Assert.GreaterOrEqual(id, 0, "TobrelSim_AddBoard(" + number + ")");
            return id;
        }

        internal static void SetInputs(int id, byte inputs)
        {
            Assert.AreEqual(0, SimNative.TobrelSim_SetInputs(id, inputs), "TobrelSim_SetInputs");
        }

        internal static byte GetOutputs(int id)
        {
            byte outputs;
            Assert.AreEqual(0, SimNative.TobrelSim_GetOutputs(id, out outputs), "TobrelSim_GetOutputs");
            return outputs;
        }

        internal static void GetEdgeDetection(int id, out byte mask, out byte param)
        {
            Assert.AreEqual(0, SimNative.TobrelSim_GetEdgeDetection(id, out mask, out param), "TobrelSim_GetEdgeDetection");
        }

        internal static void SetEdgeState(int id, byte edgeState)
        {
            Assert.AreEqual(0, SimNative.TobrelSim_SetEdgeState(id, edgeState), "TobrelSim_SetEdgeState");
        }

        internal static void Unplug(int id)
        {
            Assert.AreEqual(0, SimNative.TobrelSim_Unplug(id), "TobrelSim_Unplug");
        }

        internal static void Replug(int id)
        {
            Assert.AreEqual(0, SimNative.TobrelSim_Replug(id), "TobrelSim_Replug");
        }
    }
}
