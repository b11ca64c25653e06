using System;

namespace Tobrelio.Simulation
{
    /// <summary>
    /// The simulated library refused a control call; <see cref="Status"/> says
    /// why. A refused call changed nothing.
    /// </summary>
    public class SimException : Exception
    {
        /// <summary>A refusal with <paramref name="status"/>, whose meaning in words becomes the message.</summary>
        public SimException(SimStatus status)
            : base(Text(status))
        {
            Status = status;
        }

        /// <summary>The library's negative SimStatus value.</summary>
        public SimStatus Status { get; private set; }

        private static string Text(SimStatus status)
        {
            switch (status)
            {
                case SimStatus.UnknownBoard:
                    return "no simulated board has this id";
                case SimStatus.BadNumber:
                    return "the board number is outside 0 to 15";
                case SimStatus.TooManyBoards:
                    return "20 simulated board interfaces exist already";
                case SimStatus.BadArgument:
                    return "an argument of the control function is not valid";
                case SimStatus.WrongState:
                    return "the board is not in the state this needs (unplug of an unplugged board, replug of a plugged one)";
                default:
                    return "the simulated library refused the call (" + (int)status + ")";
            }
        }
    }
}
