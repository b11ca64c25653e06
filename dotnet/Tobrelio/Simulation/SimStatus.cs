namespace Tobrelio.Simulation
{
    /// <summary>Why the simulated library refused a control call: the SimStatus_ values of tobrelio_sim.h.</summary>
    public enum SimStatus
    {
        /// <summary>The call was carried out.</summary>
        Ok = 0,
        /// <summary>No simulated board has the id given.</summary>
        UnknownBoard = -1,
        /// <summary>A board number outside 0 to 15.</summary>
        BadNumber = -2,
        /// <summary>20 simulated board interfaces exist already (plugged or unplugged).</summary>
        TooManyBoards = -3,
        /// <summary>An argument of the control function is not valid (unknown option bits).</summary>
        BadArgument = -4,
        /// <summary>Unplug of an unplugged board, or Replug of a plugged one.</summary>
        WrongState = -5,
    }

    /// <summary>How a simulated board behaves besides answering: the TOBRELSIM_ flags of tobrelio_sim.h.</summary>
    [System.Flags]
    public enum SimBoardOptions : uint
    {
        /// <summary>An ordinary board.</summary>
        None = 0,
        /// <summary>The board takes requests but never answers.</summary>
        Silent = 0x1,
        /// <summary>Another program holds the board open, so it cannot be opened.</summary>
        Held = 0x2,
    }
}
