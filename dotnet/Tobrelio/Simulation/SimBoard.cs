using System;

namespace Tobrelio.Simulation
{
    /// <summary>
    /// One simulated board, named by the id that the simulated library gave it.
    /// Every method throws <see cref="SimException"/> with
    /// <see cref="SimStatus.UnknownBoard"/> once the board is gone (after
    /// <see cref="Simulator.Reset"/>), and <see cref="InvalidOperationException"/>
    /// when the library loaded is not the simulated one.
    /// </summary>
    public sealed class SimBoard : IEquatable<SimBoard>
    {
        internal SimBoard(int id)
        {
            Id = id;
        }

        /// <summary>The id the simulated library gave the board; it stays the board's while it is unplugged and replugged.</summary>
        public int Id { get; private set; }

        /// <summary>Sets the input lines the board reports from now on: bit n for line n.</summary>
        /// <exception cref="SimException">The simulated library refused the call.</exception>
        public void SetInputs(byte inputs)
        {
            Simulator.Call(() => SimNativeMethods.TobrelSim_SetInputs(Id, inputs));
        }

        /// <summary>The output lines last written to the board (0 before any write).</summary>
        /// <exception cref="SimException">The simulated library refused the call.</exception>
        public byte GetOutputs()
        {
            byte outputs = 0;
            Simulator.Call(() => SimNativeMethods.TobrelSim_GetOutputs(Id, out outputs));
            return outputs;
        }

        /// <summary>The edge detection last set on the board (mask 0 and param 0 before any).</summary>
        /// <exception cref="SimException">The simulated library refused the call.</exception>
        public EdgeDetection GetEdgeDetection()
        {
            byte mask = 0, param = 0;
            Simulator.Call(() => SimNativeMethods.TobrelSim_GetEdgeDetection(Id, out mask, out param));
            return new EdgeDetection(mask, param);
        }

        /// <summary>Sets the edge detection state the board reports from now on: bit n for line n.</summary>
        /// <exception cref="SimException">The simulated library refused the call.</exception>
        public void SetEdgeState(byte state)
        {
            Simulator.Call(() => SimNativeMethods.TobrelSim_SetEdgeState(Id, state));
        }

        /// <summary>
        /// Takes the board out, as pulling its cable does: line operations on it
        /// fail with <see cref="BoardStatus.TransferFailed"/> until the program closes it.
        /// </summary>
        /// <exception cref="SimException"><see cref="SimStatus.WrongState"/> when it is unplugged already.</exception>
        public void Unplug()
        {
            Simulator.Call(() => SimNativeMethods.TobrelSim_Unplug(Id));
        }

        /// <summary>Puts an unplugged board back, at the end of the enumeration, with its lines and settings.</summary>
        /// <exception cref="SimException"><see cref="SimStatus.WrongState"/> when it is plugged in.</exception>
        public void Replug()
        {
            Simulator.Call(() => SimNativeMethods.TobrelSim_Replug(Id));
        }

        /// <summary>True for the same id.</summary>
        public bool Equals(SimBoard other)
        {
            return other != null && other.Id == Id;
        }

        /// <summary>True for a SimBoard with the same id.</summary>
        public override bool Equals(object obj)
        {
            return Equals(obj as SimBoard);
        }

        /// <summary>The id.</summary>
        public override int GetHashCode()
        {
            return Id;
        }

        /// <summary>"simulated board 0", after the id.</summary>
        public override string ToString()
        {
            return "simulated board " + Id;
        }
    }
}
