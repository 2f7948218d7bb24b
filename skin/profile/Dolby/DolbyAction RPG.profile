<Registry>
  <Group Name="Dynamic">
    <Key Name="Software\Dolby\PCEE4\DynamicKeys">
      <Value Name="Genre" Type="REG_DWORD" Value="5" />
      <Value Name="DialogueEnhancer" Type="REG_DWORD" Value="1" />
      <Value Name="VolumeLeveler" Type="REG_DWORD" Value="0" />
      <Value Name="SurroundVirtualizer" Type="REG_DWORD" Value="1" />
      <Value Name="Equalizer" Type="REG_SZ" Value="Ambience" />
      <Value Name="IntelligentEqAmount" Type="REG_DWORD" Value="50" />
    </Key>
  </Group>
</Registry>
